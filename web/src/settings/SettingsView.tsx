import { useEffect, useRef, useState } from 'preact/hooks';
import { useAuthState, auth } from '../account/auth';
import { ScreenTitle } from '../layout';
import { seams, type HeldRowsView, type ProfileRow, type RefusedChangeView } from '../app/seams';
import { HotkeyCapture } from '../correction/HotkeyCapture';
import { defaultCorrectHotkey, defaultLookupHotkey } from '../correction/accelerator';
import { loadHotkey, loadLookupHotkey, saveHotkey, saveLookupHotkey } from '../correction/hotkeySettings';
import { feedbackModalStore } from '../feedback/feedbackModalStore';
import { bulkAddModal } from '../history/bulkAddModal';
import { interfaceLanguageNames, supportedInterfaceLanguages } from '../i18n/dictionary';
import { dateLocale } from '../i18n/dateLocale';
import { currentLanguage, translateMarkup, useT } from '../i18n/format';
import { interfaceLanguageState } from '../i18n/interfaceLanguage';
import { invoke } from '../shell/bridge';
import { cefrLevels, copyText, isDesktop, languageName, languageOptions, shortLanguageCode } from '../shell/helpers';
import { getLogger } from '../shell/logger';
import { useStore } from '../shell/store';
import { HeldWipeNotice, readHeldWipe } from '../account/WipeConfirm';
import { refusedText, syncActions, useSyncState } from '../sync/sync';
import { setThemePreference, useThemeState, type ThemePreference } from '../theme';
import { Button, Modal, Select, TextInput, Toggle } from '../ui';
import { tryTimeText, useRetry } from '../ui/retry';
import { updateErrorText, updaterStore, useUpdater, type UpdaterState } from '../update/updater';
import { formatLastSynced } from './formatLastSynced';

export const sectionIds = ['account', 'appearance', 'languages', 'correcting', 'updates', 'logs', 'feedback'] as const;
export type SectionId = (typeof sectionIds)[number];

const savedMarkMs = 2000;
const copiedMarkMs = 1500;
const repushArmMs = 5000;
const navOffset = 16;
const activeLine = 80;

const log = () => getLogger().child('settings');

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A boolean that is true for `ms` after `mark()`; the timer only clears view state. */
function useMark(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  return [
    on,
    () => {
      setOn(true);
      setTimeout(() => setOn(false), ms);
    },
  ];
}

/**
 * A second click that comes this soon after the first belongs to the same
 * double-click (or to an impatient press), never to a decision.
 */
export const confirmGuardMs = 600;

/**
 * The last section, in page order, whose top is at most `activeLine` px below the
 * area's top. The last sections may be too short to ever scroll up to that line: over
 * the last stretch of scrolling the line moves down to meet them, so that each is
 * reached in turn and the end of the scroll reaches the last one.
 */
export function activeSection(area: HTMLElement, ids: readonly string[]): string {
  const top = area.getBoundingClientRect().top;
  const offsets = ids.map((id) => {
    const el = area.querySelector<HTMLElement>(`[data-section="${id}"]`);
    return el ? el.getBoundingClientRect().top - top : null;
  });
  const remaining = Math.max(0, area.scrollHeight - area.clientHeight - area.scrollTop);
  const lastOffset = offsets.filter((o): o is number => o !== null).pop();
  // How far below the line the last section's top stays at the end of the scroll.
  const short = lastOffset === undefined ? 0 : lastOffset - remaining - activeLine;
  const line = activeLine + Math.max(0, short - remaining) + 1;
  let active = ids[0];
  offsets.forEach((offset, i) => {
    if (offset !== null && offset <= line) active = ids[i];
  });
  return active;
}

export function SettingsView() {
  const t = useT();
  const desktop = isDesktop();
  const shown = sectionIds.filter((id) => id !== 'correcting' || desktop);
  const [active, setActive] = useState<string>(shown[0]);
  const area = useRef<HTMLDivElement>(null);
  // A section chosen in the menu stays highlighted while the view scrolls to it (it
  // may sit too low to reach the top), until the learner scrolls by hand.
  const chosen = useRef<string | null>(null);

  const onScroll = () => {
    if (area.current && chosen.current === null) setActive(activeSection(area.current, shown));
  };
  const scrollingByHand = () => {
    chosen.current = null;
  };
  const go = (id: string) => {
    const scroller = area.current;
    const el = scroller?.querySelector<HTMLElement>(`[data-section="${id}"]`);
    if (!scroller || !el) return;
    chosen.current = id;
    setActive(id);
    const offset = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    scroller.scrollTo({ top: scroller.scrollTop + offset - navOffset, behavior: 'smooth' });
  };

  return (
    <div class={`settings-view${desktop ? ' desktop' : ''}`}>
      <div class="settings-frame">
        {desktop ? (
          <nav class="settings-nav" data-tauri-drag-region>
            <h1>{t('settings.title')}</h1>
            {shown.map((id) => (
              <button
                type="button"
                key={id}
                data-nav={id}
                class={`settings-nav-item${active === id ? ' active' : ''}`}
                aria-current={active === id ? 'true' : undefined}
                onClick={() => go(id)}
              >
                {t(`settings.sections.${id}`)}
              </button>
            ))}
          </nav>
        ) : (
          <ScreenTitle title={t('settings.title')} />
        )}
        <div
          class="settings-scroll"
          ref={area}
          onScroll={onScroll}
          onWheel={scrollingByHand}
          onTouchStart={scrollingByHand}
          onKeyDown={scrollingByHand}
          onPointerDown={scrollingByHand}
          data-tauri-drag-region
        >
          <div class="settings-content">
            <Section id="account">
              <AccountSection />
            </Section>
            <Section id="appearance">
              <AppearanceSection />
            </Section>
            <Section id="languages">
              <LanguagesSection />
            </Section>
            {desktop && (
              <Section id="correcting">
                <CorrectingSection />
              </Section>
            )}
            <Section id="updates">
              <UpdatesSection />
            </Section>
            <Section id="logs">
              <LogsSection />
            </Section>
            <Section id="feedback">
              <div class="settings-card">
                <p class="muted">{t('settings.feedback.sectionHint')}</p>
                <Button onclick={() => feedbackModalStore.show()}>{t('settings.feedback.reportButton')}</Button>
              </div>
            </Section>
          </div>
        </div>
      </div>
    </div>
  );
}

function Section({ id, children }: { id: SectionId; children: preact.ComponentChildren }) {
  const t = useT();
  return (
    <section class="settings-section" data-section={id}>
      <h2>{t(`settings.sections.${id}`)}</h2>
      {children}
    </section>
  );
}

// ---- account, credits, sync and model access ----

interface CreditsView {
  balance: number | null;
  loading: boolean;
  lastError: string | null;
  checkoutLoading: boolean;
}

function AccountSection() {
  const t = useT();
  const state = useAuthState();
  const [signOutError, setSignOutError] = useState<string | null>(null);

  useEffect(() => {
    if (state.initializing) return;
    if (state.isAuthenticated) {
      syncActions.refresh().catch(() => {});
      invoke('credits_refresh', {}).catch(() => {});
    }
  }, [state.isAuthenticated, state.initializing]);

  if (state.initializing) return <p class="muted">{t('common.loading')}</p>;

  const signOut = () => {
    setSignOutError(null);
    auth.signOut().catch((error) => setSignOutError(errorText(error)));
  };
  const email = state.user?.email ?? null;

  return (
    <>
      <div class="settings-card account-row">
        {state.isAuthenticated ? (
          <>
            <span class="avatar">{email ? email.charAt(0).toUpperCase() : '?'}</span>
            <div class="account-text">
              <strong>{email}</strong>
              <span class="muted">{t('settings.signedInMeta')}</span>
            </div>
            <Button size="sm" onclick={signOut}>
              {t('settings.logOut')}
            </Button>
            {signOutError && <p class="settings-error">{signOutError}</p>}
          </>
        ) : (
          <>
            <span class="avatar empty" aria-hidden="true">
              ◯
            </span>
            <div class="account-text">
              <strong>{t('settings.notSignedIn')}</strong>
              <span class="muted">{t('settings.workingLocally')}</span>
            </div>
            <Button variant="primary" size="sm" onclick={() => auth.showModal().catch(() => {})}>
              {t('settings.signIn')}
            </Button>
            <p class="muted small">{t('settings.accountFootnote')}</p>
          </>
        )}
      </div>
      {state.isAuthenticated && <CreditsCard />}
      {state.isAuthenticated && <SyncCard />}
      <AiAccessCard signedIn={state.isAuthenticated} />
    </>
  );
}

function CreditsCard() {
  const t = useT();
  const raw = useStore<Partial<CreditsView>>('creditsStore') ?? {};
  const credits: CreditsView = {
    balance: typeof raw.balance === 'number' ? raw.balance : null,
    loading: raw.loading === true,
    lastError: typeof raw.lastError === 'string' ? raw.lastError : null,
    checkoutLoading: raw.checkoutLoading === true,
  };
  let body;
  if (credits.balance === null) {
    body = credits.loading ? t('common.loading') : credits.lastError ? t('settings.creditsFetchFailed') : '—';
  } else {
    const count = new Intl.NumberFormat(currentLanguage()).format(credits.balance);
    body = <span dangerouslySetInnerHTML={{ __html: translateMarkup('settings.tokensLeft', { count }) }} />;
  }
  return (
    <div class="settings-card" data-card="credits">
      <h3>{t('settings.credits')}</h3>
      <p>{body}</p>
      <div class="settings-actions">
        <Button size="sm" disabled={credits.loading} onclick={() => invoke('credits_refresh', { force: true }).catch(() => {})}>
          {credits.loading ? '…' : t('common.refresh')}
        </Button>
        <Button
          variant="primary"
          size="sm"
          disabled={credits.checkoutLoading}
          onclick={() => invoke('credits_open_checkout').catch(() => {})}
        >
          {credits.checkoutLoading ? t('settings.opening') : t('settings.buyCredits')}
        </Button>
      </div>
    </div>
  );
}

/** Rows from other devices kept here but not shown yet, with why. */
function HeldRows({ held }: { held: HeldRowsView }) {
  const t = useT();
  const total = held.waiting + held.unfit + held.tooLarge + held.conflict;
  if (total === 0) return null;
  const reasons: Array<[keyof HeldRowsView, string]> = [
    ['waiting', 'settings.heldWaiting'],
    ['unfit', 'settings.heldUnfit'],
    ['tooLarge', 'settings.heldTooLarge'],
    ['conflict', 'settings.heldConflict'],
  ];
  return (
    <div class="sync-held" data-testid="sync-held">
      <p>{t('settings.heldRows', { count: total })}</p>
      <ul>
        {reasons
          .filter(([why]) => held[why] > 0)
          .map(([why, key]) => (
            <li key={why} data-held={why}>
              {t(key, { count: held[why] })}
            </li>
          ))}
      </ul>
    </div>
  );
}

function SyncCard() {
  const t = useT();
  const sync = useSyncState();
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const repush = () => {
    if (sync.isSyncing) return;
    if (!armed) {
      setArmed(true);
      timer.current = setTimeout(() => setArmed(false), repushArmMs);
      return;
    }
    if (timer.current) clearTimeout(timer.current);
    setArmed(false);
    syncActions.resetAndResync().catch(() => {});
  };
  const error = sync.lastError;
  // Another account's wipe waiting for the learner is no failure of the session.
  const heldRows = readHeldWipe(useStore<unknown>('accountWipe'));
  const held = heldRows !== null || error?.code === 'wipe-held';
  return (
    <div class="settings-card" data-card="sync">
      <h3>{t('settings.sync')}</h3>
      {sync.catchingUp && sync.isSyncing ? (
        <p data-testid="sync-under-way">{t('settings.syncUnderWay')}</p>
      ) : (
        <p>{t('settings.lastSynced', { time: formatLastSynced(sync.lastSyncAt, t, Date.now(), dateLocale()) })}</p>
      )}
      {sync.catchingUp && !sync.isSyncing && <p class="muted sync-incomplete">{t('settings.syncIncomplete')}</p>}
      {sync.pendingCount > 0 && <p class="muted">{t('settings.pendingChanges', { count: sync.pendingCount })}</p>}
      {sync.rejectedCount > 0 && (
        <p class="sync-rejected">{t('settings.rejectedChanges', { count: sync.rejectedCount })}</p>
      )}
      {sync.refused.length > 0 && (
        <ul class="sync-refused">
          {sync.refused.map((change) => (
            <RefusedChange key={change.id} change={change} />
          ))}
        </ul>
      )}
      {sync.unsentCount > 0 && (
        <p class="sync-rejected">{t('settings.unsentChanges', { count: sync.unsentCount })}</p>
      )}
      <HeldRows held={sync.held} />
      <div class="settings-actions">
        <Button size="sm" disabled={sync.isSyncing} onclick={() => syncActions.runSync().catch(() => {})}>
          {sync.isSyncing ? t('settings.syncing') : t('settings.syncNow')}
        </Button>
        {error?.kind !== 'schema' && (
          <Button size="sm" variant="ghost" disabled={sync.isSyncing} onclick={repush}>
            {armed ? t('settings.tapToConfirm') : t('settings.repushAll')}
          </Button>
        )}
      </div>
      {heldRows !== null && <HeldWipeNotice rows={heldRows} />}
      {error && !held && (
        <p class={`sync-error ${error.kind}`}>
          {error.kind === 'auth' ? (
            <>
              {t('settings.sessionExpired')}{' '}
              <Button size="sm" variant="ghost" onclick={() => auth.signOut().catch(() => {})}>
                {t('settings.signInAgain')}
              </Button>
            </>
          ) : error.kind === 'network' ? (
            t('settings.offlineSync')
          ) : error.kind === 'schema' ? (
            <>
              {t('settings.syncSchemaMismatch')}{' '}
              <Button size="sm" variant="ghost" onclick={() => syncActions.runSync().catch(() => {})}>
                {t('settings.retrySync')}
              </Button>
            </>
          ) : (
            t('settings.syncFailed', { message: error.message })
          )}
        </p>
      )}
    </div>
  );
}

/** One edit the server refused: the learner's words, the server's reason, and a copy to keep. */
function RefusedChange({ change }: { change: RefusedChangeView }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const reason = change.message || (change.code ?? '');
  const copy = async () => {
    const text = typeof change.row === 'string' ? change.row : JSON.stringify(change.row, null, 2);
    if (await copyText(text)) setCopied(true);
  };
  return (
    <li class="sync-refused-item" data-refused={change.id}>
      <p class="sync-refused-text">{refusedText(change.row)}</p>
      <p class="muted">
        {reason ? t('settings.refusedReason', { message: reason }) : t('settings.refusedNoReason')}
      </p>
      <div class="settings-actions">
        <Button size="sm" variant="ghost" onclick={() => copy().catch(() => {})}>
          {copied ? t('common.copied') : t('common.copy')}
        </Button>
        <Button size="sm" variant="ghost" onclick={() => syncActions.dismissRefused(change.id).catch(() => {})}>
          {t('settings.dismissRefused')}
        </Button>
      </div>
    </li>
  );
}

function useSettingsValues(): Record<string, unknown> {
  return useStore<Record<string, unknown>>('settings') ?? {};
}

function setSetting(key: string, value: unknown): Promise<void> {
  return invoke<void>('settings_set', { key, value });
}

/** Model access: the account's credits or the learner's own key, which no window ever reads. */
function AiAccessCard({ signedIn }: { signedIn: boolean }) {
  const t = useT();
  const settings = useSettingsValues();
  const preferOwnKey = settings.preferOwnKey === true;
  const mode = !signedIn || preferOwnKey ? 'key' : 'account';
  const [keyStored, setKeyStored] = useState<boolean | null>(null);
  const [replacing, setReplacing] = useState(false);
  const [keyText, setKeyText] = useState('');
  const [keyError, setKeyError] = useState(false);
  const [keySaved, markKeySaved] = useMark(savedMarkMs);
  const [model, setModel] = useState<string | null>(null);
  const [modelSaved, markModelSaved] = useMark(savedMarkMs);

  useEffect(() => {
    invoke<{ stored: boolean }>('api_key_status').then(
      (answer) => setKeyStored(answer.stored === true),
      (error) => {
        log().error('failed to read API key', { error: errorText(error) });
        setKeyError(true);
      },
    );
  }, []);
  const modelValue = model ?? (typeof settings.model === 'string' ? settings.model : '');

  const saveKey = async () => {
    if (keyText === '') return;
    setKeyError(false);
    try {
      await invoke('save_api_key', { key: keyText });
      setKeyText('');
      setKeyStored(true);
      setReplacing(false);
      markKeySaved();
    } catch (error) {
      log().error('failed to save API key', { error: errorText(error) });
      setKeyError(true);
    }
  };
  // Removing the key asks first, as removing a profile does: the question says what
  // goes, and its confirm ignores a click that comes as part of the opening one.
  const [keyQuestion, setKeyQuestion] = useState<{ openedAt: number; removing: boolean } | null>(null);
  const removeKey = async () => {
    if (!keyQuestion || keyQuestion.removing) return;
    if (performance.now() - keyQuestion.openedAt < confirmGuardMs) return;
    setKeyQuestion({ ...keyQuestion, removing: true });
    setKeyError(false);
    try {
      await invoke('api_key_remove');
      setKeyStored(false);
      setReplacing(false);
    } catch (error) {
      log().error('failed to remove API key', { error: errorText(error) });
      setKeyError(true);
    }
    setKeyQuestion(null);
  };
  const saveModel = async () => {
    if (modelValue === '') return;
    await setSetting('provider', 'openrouter');
    await setSetting('model', modelValue);
    markModelSaved();
  };

  return (
    <div class="settings-card" data-card="ai-access">
      <h3>{t('settings.aiAccess')}</h3>
      <p class="muted">{t('settings.aiAccessHint')}</p>
      <label class={`radio-row${signedIn ? '' : ' disabled'}`}>
        <input
          type="radio"
          name="ai-access"
          value="account"
          checked={mode === 'account'}
          disabled={!signedIn}
          onChange={() => setSetting('preferOwnKey', false)}
        />
        <span>
          <strong>{t('settings.aiAccountTitle')}</strong> <span class="tag">{t('settings.recommended')}</span>
          <span class="muted block">{signedIn ? t('settings.aiAccountDescAuthed') : t('settings.aiAccountDescGuest')}</span>
        </span>
      </label>
      <label class="radio-row">
        <input
          type="radio"
          name="ai-access"
          value="key"
          checked={mode === 'key'}
          onChange={() => setSetting('preferOwnKey', true)}
        />
        <span>
          <strong>{t('settings.aiKeyTitle')}</strong>
          <span class="muted block">{t('settings.aiKeyDesc')}</span>
        </span>
      </label>
      {mode === 'key' && (
        <div class="key-fields">
          <div class="field" data-field="api-key">
            <span class="label">{t('settings.apiKey')}</span>
            {keyStored && !replacing ? (
              <div class="key-stored">
                <span data-key-status="stored">{t('settings.apiKeyStored')}</span>
                <Button size="sm" onclick={() => setReplacing(true)}>
                  {t('settings.apiKeyReplace')}
                </Button>
                <Button
                  size="sm"
                  variant="danger"
                  class="key-remove"
                  onclick={() => setKeyQuestion({ openedAt: performance.now(), removing: false })}
                >
                  {t('settings.apiKeyRemove')}
                </Button>
              </div>
            ) : (
              <div class="field-row">
                <input
                  type="password"
                  class="text-input"
                  value={keyText}
                  placeholder="sk-or-v1-…"
                  autocomplete="off"
                  onInput={(e) => setKeyText(e.currentTarget.value)}
                />
                <Button size="sm" variant="primary" disabled={keyText === ''} onclick={saveKey}>
                  {t('common.save')}
                </Button>
              </div>
            )}
            {keySaved && <span class="saved-mark">{t('common.saved')}</span>}
            {keyError && <p class="settings-error">{t('errors.keyringUnavailable')}</p>}
          </div>
          <div class="field" data-field="provider">
            <span class="label">{t('settings.provider')}</span>
            <Select value="openrouter" options={[{ value: 'openrouter', label: 'OpenRouter' }]} />
          </div>
          <div class="field" data-field="model">
            <span class="label">{t('settings.model')}</span>
            <div class="field-row">
              <TextInput
                value={modelValue}
                placeholder={t('settings.modelPlaceholder', { model: 'google/gemini-2.5-flash-lite' })}
                onValueChange={setModel}
              />
              <Button size="sm" variant="primary" disabled={modelValue === ''} onclick={saveModel}>
                {t('common.save')}
              </Button>
            </div>
            {modelSaved && <span class="saved-mark">{t('common.saved')}</span>}
          </div>
        </div>
      )}
      {keyQuestion && (
        <Modal
          onclose={() => {
            // The second click of a double-click on Remove lands on the overlay: the
            // question stays for the learner to answer.
            if (keyQuestion.removing || performance.now() - keyQuestion.openedAt < confirmGuardMs) return;
            setKeyQuestion(null);
          }}
        >
          <div class="removal-question key-removal-question" data-dialog="remove-api-key">
            <h2 class="modal-title">{t('settings.apiKeyRemoveTitle')}</h2>
            <p>{t('settings.apiKeyRemoveBody')}</p>
            <div class="modal-actions">
              <Button disabled={keyQuestion.removing} onclick={() => setKeyQuestion(null)}>
                {t('common.cancel')}
              </Button>
              <Button variant="danger" class="removal-delete" disabled={keyQuestion.removing} onclick={removeKey}>
                {t('settings.apiKeyRemoveConfirm')}
              </Button>
            </div>
          </div>
        </Modal>
      )}
    </div>
  );
}

// ---- appearance and languages ----

function AppearanceSection() {
  const t = useT();
  const theme = useThemeState();
  const prefs: ThemePreference[] = ['system', 'light', 'dark'];
  return (
    <div class="settings-card segmented">
      {prefs.map((pref) => (
        <button
          type="button"
          key={pref}
          data-theme-choice={pref}
          class={`btn secondary sm${theme.pref === pref ? ' active' : ''}`}
          aria-pressed={theme.pref === pref}
          onClick={() => setThemePreference(pref)}
        >
          {t(`settings.theme.${pref}`)}
        </button>
      ))}
    </div>
  );
}

interface ProfileDialog {
  mode: 'add' | 'edit';
  id: number | null;
  language: string;
  level: string;
  busy: boolean;
  removing: number | null;
  /** Set while the learner is asked to confirm a removal. */
  confirm?: RemovalQuestion;
}

interface RemovalCounts {
  corrections: number;
  words: number;
  exercises: number;
}

interface RemovalQuestion {
  /** What would be deleted; null while it is being counted or when counting failed. */
  counts: RemovalCounts | null;
  /** When the question opened: a click on Delete sooner than `confirmGuardMs` after it is ignored. */
  openedAt: number;
}

function LanguagesSection() {
  const t = useT();
  const profiles = seams.useProfiles();
  const [lang, setLang] = useState(currentLanguage());
  const [dialog, setDialog] = useState<ProfileDialog | null>(null);
  const [dialogError, setDialogError] = useState<string | null>(null);
  const has = (code: string) => profiles.profiles.some((p: ProfileRow) => p.lang_code === code);
  // The languages without a profile come first; choosing one that has a profile switches to it.
  const addOptions = [...languageOptions.filter((o) => !has(o.value)), ...languageOptions.filter((o) => has(o.value))];
  const existing =
    dialog?.mode === 'add' ? profiles.profiles.find((p: ProfileRow) => p.lang_code === dialog.language) : undefined;

  const switchTo = (id: number) => {
    invoke('profiles_request_switch', { id }).catch((error) => setDialogError(errorText(error)));
  };
  const refreshSync = () => syncActions.refresh().catch(() => {});

  const submit = async () => {
    if (!dialog || dialog.busy) return;
    setDialog({ ...dialog, busy: true });
    setDialogError(null);
    try {
      if (dialog.mode === 'add' && existing) {
        switchTo(existing.id);
        setDialog(null);
        return;
      }
      if (dialog.mode === 'add') {
        const id = await invoke<number>('profiles_add', { langCode: dialog.language, level: dialog.level });
        switchTo(id);
      } else if (dialog.id !== null) {
        await invoke('profiles_edit', { id: dialog.id, level: dialog.level });
      }
      refreshSync();
      setDialog(null);
    } catch (error) {
      setDialogError(errorText(error));
      setDialog((held) => (held ? { ...held, busy: false } : held));
    }
  };
  const askRemoval = () => {
    if (!dialog || dialog.id === null || dialog.removing !== null) return;
    const id = dialog.id;
    setDialogError(null);
    setDialog({ ...dialog, confirm: { counts: null, openedAt: performance.now() } });
    invoke<RemovalCounts>('profiles_removal_counts', { id }).then(
      (counts) =>
        setDialog((held) => (held?.id === id && held.confirm ? { ...held, confirm: { ...held.confirm, counts } } : held)),
      (error) => {
        log().warn('failed to count the rows of a profile', { error: errorText(error) });
        setDialogError(errorText(error));
      },
    );
  };
  const remove = async () => {
    if (!dialog || dialog.id === null || dialog.removing !== null || !dialog.confirm?.counts) return;
    if (performance.now() - dialog.confirm.openedAt < confirmGuardMs) return;
    const id = dialog.id;
    setDialog({ ...dialog, removing: id });
    setDialogError(null);
    try {
      await invoke('profiles_remove', { id });
      refreshSync();
      setDialog(null);
    } catch (error) {
      setDialogError(errorText(error));
      setDialog((held) => (held ? { ...held, removing: null } : held));
    }
  };

  return (
    <>
      <div class="settings-card">
        <span class="label">{t('settings.interfaceLanguage')}</span>
        <p class="muted small">{t('settings.interfaceLanguageHint')}</p>
        <Select
          value={lang}
          options={supportedInterfaceLanguages.map((code) => ({ value: code, label: interfaceLanguageNames[code] }))}
          onchange={(next) => {
            setLang(next as typeof lang);
            interfaceLanguageState.set(next).catch((error) => log().warn('interface language not saved', error));
          }}
        />
      </div>
      <div class="settings-card" data-card="profiles">
        <span class="label">{t('settings.languageProfiles')}</span>
        {profiles.profiles.length === 0 ? (
          <p class="muted">{t('settings.noProfiles')}</p>
        ) : (
          profiles.profiles.map((p: ProfileRow) => (
            <div class="profile-row" key={p.id} role="button" tabIndex={0} onClick={() => switchTo(p.id)}>
              <span class="chip">{shortLanguageCode(p.lang_code)}</span>
              <span>
                {languageName(t, p.lang_code)} · {p.level}
              </span>
              {p.id === profiles.id && <span class="badge">{t('settings.activeBadge')}</span>}
              <Button
                size="sm"
                variant="ghost"
                onclick={(event) => {
                  event.stopPropagation();
                  setDialogError(null);
                  setDialog({ mode: 'edit', id: p.id, language: p.lang_code, level: p.level, busy: false, removing: null });
                }}
              >
                {t('settings.edit')}
              </Button>
            </div>
          ))
        )}
        {!dialog && dialogError && <p class="settings-error">{dialogError}</p>}
        <Button
          size="sm"
          onclick={() => {
            setDialogError(null);
            setDialog({ mode: 'add', id: null, language: addOptions[0].value, level: 'B1', busy: false, removing: null });
          }}
        >
          {t('settings.addProfile')}
        </Button>
      </div>
      <div class="settings-card">
        <span class="label">{t('settings.bulkImport')}</span>
        <p class="muted small">{t('settings.bulkImportHint')}</p>
        <Button onclick={() => bulkAddModal.show()}>{t('bulkAdd.trigger')}</Button>
      </div>
      {dialog?.confirm && (
        <Modal onclose={() => setDialog(null)}>
          <div class="profile-dialog removal-question" data-dialog="remove-profile">
            <h2 class="modal-title">
              {t('settings.profileModal.removeTitle', { language: languageName(t, dialog.language) })}
            </h2>
            <p>
              {dialog.confirm.counts
                ? t('settings.profileModal.removeBody', {
                    language: languageName(t, dialog.language),
                    ...dialog.confirm.counts,
                  })
                : t('settings.profileModal.removeCounting')}
            </p>
            {dialogError && <p class="settings-error">{dialogError}</p>}
            <div class="modal-actions">
              <Button disabled={dialog.removing !== null} onclick={() => setDialog({ ...dialog, confirm: undefined })}>
                {t('common.cancel')}
              </Button>
              <Button
                variant="danger"
                class="removal-delete"
                disabled={dialog.removing !== null || !dialog.confirm.counts}
                onclick={remove}
              >
                {dialog.removing === dialog.id ? t('settings.profileModal.removing') : t('settings.profileModal.delete')}
              </Button>
            </div>
          </div>
        </Modal>
      )}
      {dialog && !dialog.confirm && (
        <Modal onclose={() => setDialog(null)}>
          <div class="profile-dialog">
            <h2 class="modal-title">
              {dialog.mode === 'add' ? t('settings.profileModal.addTitle') : t('settings.profileModal.editTitle')}
            </h2>
            <Select
              value={dialog.language}
              disabled={dialog.mode === 'edit'}
              options={(dialog.mode === 'add' ? addOptions : languageOptions).map((o) => ({
                value: o.value,
                label: t(`languageNames.${o.value}`),
              }))}
              onchange={(language) => setDialog({ ...dialog, language })}
            />
            {existing && (
              <p class="muted small" data-hint="existing">
                {t('settings.profileModal.existingHint')}
              </p>
            )}
            <div class="level-grid">
              {cefrLevels.map((level) => (
                <button
                  type="button"
                  key={level.code}
                  class={`level-cell${dialog.level === level.code ? ' chosen' : ''}`}
                  onClick={() => setDialog({ ...dialog, level: level.code })}
                >
                  <strong>{level.code}</strong>
                  <span>{t(`levels.${level.code}`)}</span>
                </button>
              ))}
            </div>
            {dialogError && <p class="settings-error">{dialogError}</p>}
            <div class="modal-actions">
              {dialog.mode === 'edit' && profiles.profiles.length > 1 && (
                // Kept at the far side from the question's Delete, so a double-click cannot reach it.
                <Button variant="danger" class="profile-remove" disabled={dialog.removing !== null} onclick={askRemoval}>
                  {t('common.remove')}
                </Button>
              )}
              <Button variant="primary" onclick={submit}>
                {dialog.mode === 'add'
                  ? dialog.busy
                    ? t('settings.profileModal.adding')
                    : existing
                      ? t('settings.profileModal.switchToExisting')
                      : t('settings.profileModal.addLanguage')
                  : t('settings.profileModal.saveChanges')}
              </Button>
            </div>
          </div>
        </Modal>
      )}
    </>
  );
}

// ---- correcting ----

function CorrectingSection() {
  const t = useT();
  const settings = useSettingsValues();
  const autoPaste = settings.autoPaste !== false;
  const showPopup = settings.showPopup !== false;

  const setAutoPaste = async (next: boolean) => {
    // The two are never both off: turning one off turns the other on first.
    if (!next && !showPopup) await setSetting('showPopup', true);
    await setSetting('autoPaste', next);
  };
  const setShowPopup = async (next: boolean) => {
    if (!next && !autoPaste) await setSetting('autoPaste', true);
    await setSetting('showPopup', next);
  };

  return (
    <>
      <div class="settings-card">
        <span class="label">{t('settings.correctHotkey')}</span>
        <p class="muted small">{t('settings.correctHotkeyHint')}</p>
        <HotkeyCapture
          which="correct"
          load={loadHotkey}
          save={saveHotkey}
          defaultHotkey={defaultCorrectHotkey}
          otherLoad={loadLookupHotkey}
        />
      </div>
      <div class="settings-card">
        <span class="label">{t('settings.lookupHotkey')}</span>
        <p class="muted small">{t('settings.lookupHotkeyHint')}</p>
        <HotkeyCapture
          which="lookup"
          load={loadLookupHotkey}
          save={saveLookupHotkey}
          defaultHotkey={defaultLookupHotkey}
          otherLoad={loadHotkey}
        />
      </div>
      <div class="settings-card" data-card="switches">
        <Toggle checked={autoPaste} label={t('settings.autoPasteLabel')} onchange={(v) => void setAutoPaste(v)} />
        <Toggle checked={showPopup} label={t('settings.showPopupLabel')} onchange={(v) => void setShowPopup(v)} />
        {!autoPaste && <p class="muted small">{t('settings.popupCopyHint')}</p>}
      </div>
    </>
  );
}

// ---- updates, logs ----

/**
 * The one update button for the updater's state: its label, whether it is enabled and
 * what it does. `retrying`: the learner's own check is still shown running.
 */
export function updateButton(
  state: UpdaterState,
  t: (key: string, values?: Record<string, string | number>) => string,
  retrying = false,
): { label: string; disabled: boolean; primary: boolean; action: 'check' | 'apply' | null } {
  if (state.status === 'checking' || (retrying && !state.version)) {
    return { label: t('update.checking'), disabled: true, primary: false, action: null };
  }
  if (state.status === 'downloading') {
    const label = state.progressKnown
      ? t('update.downloading', { pct: Math.round(state.progress * 100) })
      : t('update.downloadingIndeterminate');
    return { label, disabled: true, primary: false, action: null };
  }
  if (state.version) {
    return {
      label: t('update.installVersion', { version: state.version }),
      disabled: state.installing,
      primary: true,
      action: 'apply',
    };
  }
  return { label: t('update.checkNow'), disabled: false, primary: false, action: 'check' };
}

function UpdatesSection() {
  const t = useT();
  const updater = useUpdater();
  const settings = useSettingsValues();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    invoke<string>('plugin:app|version').then(setVersion, () => {});
  }, []);
  // A check that fails at once still shows that it ran, and then when.
  const retry = useRetry('update-check', 'updates', updater.status === 'checking');
  const button = updateButton(updater, t, retry.running);
  const run = () => {
    if (button.action === 'apply') updaterStore.apply().catch(() => {});
    if (button.action === 'check') {
      retry.start();
      updaterStore.check().catch(() => {});
    }
  };
  const flag = (key: string, fallback: boolean) => (typeof settings[key] === 'boolean' ? (settings[key] as boolean) : fallback);
  return (
    <div class="settings-card" data-card="updates">
      <p>{t('update.currentVersion', { version: version ?? '…' })}</p>
      <Button variant={button.primary ? 'primary' : 'secondary'} disabled={button.disabled} onclick={run}>
        {button.label}
      </Button>
      {updater.status === 'error' && updater.error && !retry.running && (
        <p class="settings-error">
          {updateErrorText(updater, t)}
          {retry.lastTriedAt !== null && (
            <span class="last-tried"> {t('common.lastTried', { time: tryTimeText(retry.lastTriedAt) })}</span>
          )}
        </p>
      )}
      {updater.status === 'upToDate' && <p class="muted">{t('update.upToDate')}</p>}
      <Toggle
        checked={flag('autoCheckUpdates', true)}
        label={t('settings.autoCheckUpdatesLabel')}
        onchange={(v) => void setSetting('autoCheckUpdates', v)}
      />
      <Toggle
        checked={flag('autoDownloadUpdates', true)}
        label={t('settings.autoDownloadUpdatesLabel')}
        onchange={(v) => void setSetting('autoDownloadUpdates', v)}
      />
      <Toggle
        checked={flag('autoApplyUpdates', false)}
        label={t('settings.autoApplyUpdatesLabel')}
        onchange={(v) => void setSetting('autoApplyUpdates', v)}
      />
    </div>
  );
}

function LogsSection() {
  const t = useT();
  const [shown, setShown] = useState(false);
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(false);
  const [copied, markCopied] = useMark(copiedMarkMs);

  const load = async () => {
    setLoading(true);
    try {
      setText(await invoke<string>('read_logs'));
    } catch (error) {
      setText(`Failed to load logs: ${errorText(error)}`);
    }
    setLoading(false);
  };
  const toggle = () => {
    if (!shown && text === '') void load();
    setShown(!shown);
  };
  return (
    <div class="settings-card" data-card="logs">
      <div class="settings-actions">
        <Button size="sm" onclick={toggle}>
          {shown ? t('settings.hide') : t('settings.show')}
        </Button>
        {shown && (
          <>
            <Button
              size="sm"
              disabled={text === '' || loading}
              onclick={async () => {
                if (await copyText(text)) markCopied();
              }}
            >
              {copied ? t('common.copied') : t('common.copy')}
            </Button>
            <Button size="sm" disabled={loading} onclick={load}>
              {loading ? t('common.loading') : t('common.refresh')}
            </Button>
          </>
        )}
      </div>
      {shown && (text === '' && !loading ? <p class="muted">{t('settings.noLogs')}</p> : <pre class="log-panel">{text}</pre>)}
    </div>
  );
}
