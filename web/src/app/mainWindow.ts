// Everything the main window's first screen needs; the pages it does not open
// at start load on their first visit (see lazyView in their folders).
import '../ask';
import '../update';
import '../account';
// Where the onboarding view has always brought in the frame's rules.
import '../layout/layout.css';
import '../history';
import '../practice';
import '../settings';
import '../feedback';
import '../sync/sync';
import '../layout';

export { AppRoot } from './AppRoot';
