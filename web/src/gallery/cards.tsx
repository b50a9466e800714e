// The popup's cards and the hotkey editors on one page for the browser tests.
// The stand-in bridge keeps the settings the way the core's store does (a new
// snapshot after every `settings_set`) and re-checks look-up candidates by
// handing them back; a test replaces any answer through `__galleryAnswers`.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import '../styles/index.css';
import { HotkeyCapture } from '../correction/HotkeyCapture';
import { PopupWindow } from '../correction/PopupWindow';
import { defaultCorrectHotkey, defaultLookupHotkey } from '../correction/accelerator';
import { loadHotkey, loadLookupHotkey, saveHotkey, saveLookupHotkey } from '../correction/hotkeySettings';
import { initTheme } from '../theme';
import { Button } from '../ui';
import './gallery.css';
import { installStandInBridge } from './standInBridge';

declare global {
  interface Window {
    __gallerySettings?: Record<string, unknown>;
    /** Mounts or unmounts the hotkey editors without a click elsewhere on the page. */
    __galleryShowHotkeys?: (shown: boolean) => void;
  }
}

installStandInBridge();
initTheme();

const settings: Record<string, unknown> = {};
let settingsVersion = 1;
window.__gallerySettings = settings;
window.__galleryAnswers = {
  store_get: ({ store }) => ({ store, version: settingsVersion, state: store === 'settings' ? settings : {} }),
  settings_set: ({ key, value }) => {
    settings[String(key)] = value;
    settingsVersion += 1;
    window.__quorvoDispatch?.('store-changed', { store: 'settings', version: settingsVersion, state: { ...settings } });
    return null;
  },
  lookup_practice_candidates: ({ candidates }) => candidates,
};

function Cards() {
  const [hotkeysShown, setHotkeysShown] = useState(false);
  window.__galleryShowHotkeys = setHotkeysShown;
  return (
    <div class="gallery">
      <h1 class="serif">Quorvo cards</h1>
      <div class="gallery-grid">
        <section class="gallery-section" data-section="hotkeys">
          <h2>Hotkeys</h2>
          <div class="gallery-row">
            <Button size="sm" onclick={() => setHotkeysShown((shown) => !shown)}>
              {hotkeysShown ? 'Unmount hotkeys' : 'Mount hotkeys'}
            </Button>
          </div>
          <input class="text-input" data-testid="hotkeys-field" placeholder="Another field" />
          {hotkeysShown && (
            <div class="gallery-stack">
              <HotkeyCapture
                which="correct"
                load={loadHotkey}
                save={saveHotkey}
                defaultHotkey={defaultCorrectHotkey}
                otherLoad={loadLookupHotkey}
              />
              <HotkeyCapture
                which="lookup"
                load={loadLookupHotkey}
                save={saveLookupHotkey}
                defaultHotkey={defaultLookupHotkey}
                otherLoad={loadHotkey}
              />
            </div>
          )}
        </section>
        <section class="gallery-section" data-section="popup">
          <h2>Popup</h2>
          <div class="gallery-popup" data-testid="popup">
            <PopupWindow />
          </div>
        </section>
      </div>
    </div>
  );
}

const mount = document.getElementById('app');
if (mount) render(<Cards />, mount);
