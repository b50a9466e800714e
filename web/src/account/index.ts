import { Fragment, h } from 'preact';
import { provide } from '../app/seams';
import { useAuthState } from './auth';
import { OnboardingView } from './OnboardingView';
import { SignInModal } from './SignInModal';
import { WipeConfirm } from './WipeConfirm';

// The sign-in dialog and the wipe question are mounted once by the application
// root, in the sign-in dialog's place.
function AccountDialogs() {
  return h(Fragment, null, h(SignInModal, null), h(WipeConfirm, null));
}

function useAuth() {
  const state = useAuthState();
  return { initializing: state.initializing, signedIn: state.isAuthenticated };
}

provide({
  useAuth,
  views: {
    Onboarding: ({ onactivate }) => h(OnboardingView, { onactivate }),
    SignInModal: AccountDialogs,
  },
});
