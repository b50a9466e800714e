// Injected into every page by the Settings end-to-end test. Each window reports
// its theme and language as they change, and whether it may read the API key;
// on the first start "main" opens Settings and chooses the dark theme and Russian
// there, as a user would, by clicking the page's own controls. The test starts
// the program again with __START__ replaced, and the windows then only report
// what they show.
(() => {
  const bridge = window.webkit.messageHandlers.quorvo;
  const label = window.__QUORVO_LABEL__;
  const run = '__START__';
  const call = (cmd, args = {}) => bridge.postMessage({ cmd, args });
  const report = (text) => call('plugin:log|log', { level: 3, message: `E2E ${run} ${label} ${text}` });
  const root = document.documentElement;
  const until = (find, then, tries = 300) => {
    const found = find();
    if (found) then(found);
    else if (tries > 0) setTimeout(() => until(find, then, tries - 1), 50);
    else report(`gave up waiting`);
  };

  const start = () => {
    new MutationObserver(() => report(`theme ${root.dataset.theme} lang ${root.lang}`)).observe(root, {
      attributes: true,
      attributeFilter: ['data-theme', 'lang'],
    });
    report(`started theme ${root.dataset.theme} lang ${root.lang}`);
    call('get_api_key').then(
      () => report('read the key'),
      (error) => report(`refused get_api_key: ${error.message}`),
    );
    if (label !== 'main' || run !== 'first') return;
    call('profiles_add', { langCode: 'en', level: 'B1' })
      .then(() => call('profiles_load'))
      .then(() => {
        const open = () => {
          if (document.querySelector('.settings-view')) return document.querySelector('.settings-view');
          call('plugin:event|emit', { event: 'navigate', payload: 'settings' });
          return null;
        };
        until(open, () => {
          until(
            () => document.querySelector('[data-theme-choice=dark]'),
            (button) => {
              button.click();
              until(
                () => document.querySelector('[data-section=languages] select'),
                (select) => {
                  select.value = 'ru';
                  select.dispatchEvent(new Event('change', { bubbles: true }));
                  report('chose dark and ru');
                  setTimeout(() => report(`stored theme ${localStorage.getItem('quorvo.theme')}`), 200);
                },
              );
            },
          );
        });
      })
      .catch((error) => report(`set-up failed ${error}`));
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
