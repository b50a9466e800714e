import { invoke } from '../shell/bridge';
import { getLogger } from '../shell/logger';
import { useStore } from '../shell/store';

/** The profile switch guard as the core publishes it ("profileSwitchGuard"). */
export interface SwitchGuardView {
  pendingProfileId: number | null;
  finishing: boolean;
  failed: boolean;
  hasActivePractice: boolean;
  isFinalizing: boolean;
  disabled: boolean;
}

export function readSwitchGuard(state: Partial<SwitchGuardView> | undefined): SwitchGuardView {
  return {
    pendingProfileId: typeof state?.pendingProfileId === 'number' ? state.pendingProfileId : null,
    finishing: state?.finishing === true,
    failed: state?.failed === true,
    hasActivePractice: state?.hasActivePractice === true,
    isFinalizing: state?.isFinalizing === true,
    disabled: state?.disabled === true,
  };
}

export function useSwitchGuard(): SwitchGuardView {
  return readSwitchGuard(useStore<Partial<SwitchGuardView>>('profileSwitchGuard'));
}

function call(cmd: string, args: Record<string, unknown> = {}): void {
  invoke(cmd, args).catch((error) => getLogger().child('layout').warn(`${cmd} failed`, error));
}

/** Switches at once, or asks for confirmation while a practice session runs. */
export const requestSwitch = (id: number) => call('profiles_request_switch', { id });
export const cancelSwitch = () => call('profiles_switch_cancel');
export const confirmSwitch = () => call('profiles_switch_confirm');
