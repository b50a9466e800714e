import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { seams } from '../app/seams';
import { translateMarkup, useT } from '../i18n/format';
import { copyText, isDesktop } from '../shell/helpers';
import { getLogger } from '../shell/logger';
import { toastStore } from '../shell/toast';
import { BookmarkIcon, Button, CheckIcon, ChevronIcon, CopyIcon, FormalityBadge, Logo, Modal, StopIcon } from '../ui';
import { fitToContent } from '../ui/TextArea';
import {
  chatActions,
  chatCommands,
  MAX_QUESTION_LENGTH,
  type AssistantMessage,
  type ChatAction,
  type ChatMessage,
  type ChatNotice,
  type ErrorMessage,
  useChat,
  variantTarget,
  wordTarget,
} from './chat';
import { useWaitingDiscussion, waitingDiscussion } from './discuss';
import { navigateMain } from './navigateMain';
import './ask.css';

const COPY_MARK_MS = 1200;

const actionKeys: Record<string, string> = {
  ask: 'ask.actionAsk',
  translate: 'ask.actionTranslate',
  check: 'ask.actionCheck',
  lookup: 'popup.lookupTitle',
};

const suggestions: Array<{ tag: string; text: string }> = [
  { tag: 'ask.suggestTranslateTag', text: 'ask.suggestTranslateText' },
  { tag: 'ask.suggestPolishTag', text: 'ask.suggestPolishText' },
  { tag: 'ask.suggestDefineTag', text: 'ask.suggestDefineText' },
];

const nonBlank = (text: string | null | undefined) => (text ?? '').trim() !== '';

function showNotice(notice: ChatNotice | null | undefined, t: (key: string) => string) {
  if (notice?.toast) toastStore.show(notice.toast);
  else if (notice?.toastKey) toastStore.show(t(notice.toastKey));
}

/**
 * Fits the field again whenever its width changes. A field fitted while its window
 * was hidden at start (no width yet, every word of the placeholder on its own line)
 * otherwise stays at its tallest until the learner types.
 */
function useRefitOnWidthChange(field: { current: HTMLTextAreaElement | null }) {
  const observed = useRef<{ area: HTMLTextAreaElement; observer: ResizeObserver } | null>(null);
  useLayoutEffect(() => {
    const area = field.current;
    if (observed.current?.area === area) return;
    observed.current?.observer.disconnect();
    observed.current = null;
    if (!area || typeof ResizeObserver === 'undefined') return;
    let width = area.clientWidth;
    const observer = new ResizeObserver(() => {
      if (area.clientWidth === width) return;
      width = area.clientWidth;
      fitToContent(area);
    });
    observer.observe(area);
    observed.current = { area, observer };
  });
  useEffect(() => () => observed.current?.observer.disconnect(), []);
}

function keepFocusOnPress(event: MouseEvent) {
  if (event.button === 0 && (event.target as Element | null)?.closest?.('button')) event.preventDefault();
}

/** The Ask page: a chat with the model about the language being learned. */
export function AskView() {
  const t = useT();
  const chat = useChat();
  const log = getLogger().child('ask');
  const [action, setAction] = useState<ChatAction>('ask');
  const [draft, setDraft] = useState(chat.draft);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [copied, setCopied] = useState<{ message: number; variant: number } | null>(null);

  const actionChosen = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  const field = useRef<HTMLTextAreaElement>(null);
  const menuButton = useRef<HTMLButtonElement>(null);
  const sendControls = useRef<HTMLDivElement>(null);
  const thread = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const lastUser = useRef<HTMLDivElement>(null);
  const spacerRef = useRef<HTMLDivElement>(null);

  // The stored action, unless the learner chose one first.
  useEffect(() => {
    chatCommands.storedAction().then(
      (stored) => {
        if (!actionChosen.current && chatActions.includes(stored as ChatAction)) setAction(stored as ChatAction);
      },
      () => {},
    );
    return () => clearTimeout(copiedTimer.current);
  }, []);

  // Another thread (profile switch, account change, close, hand-over): its draft, and
  // no menu or dialog of the one before.
  useEffect(() => {
    setDraft(chat.draft);
    setMenuOpen(false);
    setConfirmOpen(false);
  }, [chat.generation, chat.profileId]);

  // The core empties the draft as the request goes out. When the answer is in, the
  // field has the focus again for the next question, unless the learner has put the
  // focus somewhere else meanwhile (the Stop button that goes away does not count).
  const wasSending = useRef(chat.sending);
  useEffect(() => {
    if (chat.sending && !wasSending.current) setDraft(chat.draft);
    if (!chat.sending && wasSending.current) {
      const now = document.activeElement;
      const unclaimed = !now || now === document.body || now === field.current;
      if (unclaimed) field.current?.focus();
    }
    wasSending.current = chat.sending;
  }, [chat.sending]);

  useLayoutEffect(() => {
    if (field.current) fitToContent(field.current);
  }, [draft]);
  useRefitOnWidthChange(field);

  // A click outside the send controls closes the menu.
  useEffect(() => {
    if (!menuOpen) return;
    const onPointer = (event: PointerEvent) => {
      if (!sendControls.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('pointerdown', onPointer);
    return () => document.removeEventListener('pointerdown', onPointer);
  }, [menuOpen]);

  // After each push the last user message stands at the top of the thread; the spacer
  // lets a short answer leave it there.
  const messageCount = chat.messages.length;
  useLayoutEffect(() => {
    const view = thread.current;
    const content = list.current;
    const target = lastUser.current;
    const space = spacerRef.current;
    if (!view || !content || !space) return;
    if (!target) {
      space.style.height = '0px';
      return;
    }
    const below = content.offsetTop + content.offsetHeight - target.offsetTop;
    // Set before scrolling: the scroll needs the room the spacer makes.
    space.style.height = `${Math.max(0, view.clientHeight - below - 16)}px`;
    view.scrollTop = target.offsetTop - 16;
  }, [messageCount, chat.sending]);

  function changeDraft(next: string) {
    setDraft(next);
    chatCommands.setDraft(next).catch((error) => log.warn('failed to keep draft', { error: String(error) }));
  }

  async function send(chosen: ChatAction = action) {
    if (!nonBlank(draft) || chat.sending || draft.length > MAX_QUESTION_LENGTH) return;
    setMenuOpen(false);
    setAction(chosen);
    actionChosen.current = true;
    try {
      showNotice(await chatCommands.send(chosen), t);
    } catch (error) {
      toastStore.show(String(error));
    }
  }

  // A choice from the menu sends the draft with it; with nothing to send it becomes
  // the chosen action and the learner is taken to the field to write.
  function chooseFromMenu(chosen: ChatAction) {
    if (nonBlank(draft)) {
      void send(chosen);
      return;
    }
    setMenuOpen(false);
    setAction(chosen);
    actionChosen.current = true;
    chatCommands.saveAction(chosen).catch((error) => log.debug('failed to save chat action', { error: String(error) }));
    field.current?.focus();
  }

  function sendSuggestion(text: string, chosen: ChatAction) {
    setDraft(text);
    chatCommands
      .setDraft(text)
      .then(() => {
        setMenuOpen(false);
        setAction(chosen);
        actionChosen.current = true;
        return chatCommands.send(chosen);
      })
      .then((notice) => showNotice(notice, t))
      .catch((error) => toastStore.show(String(error)));
  }

  function stop() {
    chatCommands.stop().catch((error) => log.warn('failed to stop', { error: String(error) }));
  }

  function requestClose() {
    if (chat.messages.length > 0 || nonBlank(draft)) setConfirmOpen(true);
    else closeChat();
  }

  function closeChat() {
    setConfirmOpen(false);
    setMenuOpen(false);
    setDraft('');
    chatCommands.close().catch((error) => log.warn('failed to close chat', { error: String(error) }));
    field.current?.focus();
  }

  function onFieldKey(event: KeyboardEvent) {
    if (event.key !== 'Enter' || event.shiftKey) return;
    // While an input method composes, Enter belongs to it.
    if (event.isComposing || event.keyCode === 229) return;
    if (!isDesktop()) return;
    event.preventDefault();
    void send();
  }

  function onControlsKey(event: KeyboardEvent) {
    if (event.key === 'Escape' && menuOpen) {
      event.preventDefault();
      setMenuOpen(false);
      menuButton.current?.focus();
    }
  }

  async function toggleSave(message: AssistantMessage, slot: 'word' | number) {
    try {
      showNotice(await chatCommands.toggleSave(message.id, slot), t);
    } catch (error) {
      log.error('save failed', { error: String(error) });
      toastStore.show(t('unit.saveFailed'));
    }
  }

  async function copyVariant(message: number, variant: number, text: string) {
    if (!(await copyText(text))) {
      toastStore.show(t('ask.copyFailed'));
      return;
    }
    clearTimeout(copiedTimer.current);
    setCopied({ message, variant });
    copiedTimer.current = setTimeout(() => setCopied(null), COPY_MARK_MS);
  }

  // Stable handlers for the rows, which are drawn again only when their message changed.
  const latest = useRef({ toggleSave, copyVariant });
  latest.current = { toggleSave, copyVariant };
  const rowHandlers = useRef({
    onToggle: (message: AssistantMessage, slot: 'word' | number) => latest.current.toggleSave(message, slot),
    onCopy: (message: number, variant: number, text: string) => latest.current.copyVariant(message, variant, text),
    onRetry: (id: number) => {
      chatCommands.retryCorrectionSave(id).catch(() => {});
    },
  }).current;

  const lastUserId = [...chat.messages].reverse().find((m) => m.role === 'user')?.id;
  const overLimit = draft.length > MAX_QUESTION_LENGTH;
  const actionName = t(actionKeys[action]);

  // The field stays while an answer is on its way, so that what the learner types
  // meanwhile is kept (it is sent with the next question, never while one runs).
  const composer = (
    <div class="ask-composer" ref={sendControls} onKeyDown={onControlsKey}>
      <textarea
        ref={field}
        rows={1}
        class="text-area ask-field"
        value={draft}
        placeholder={t('ask.composerPlaceholder')}
        onInput={(event) => changeDraft(event.currentTarget.value)}
        onKeyDown={onFieldKey}
      />
      {chat.sending ? (
        <div class="ask-replying" key="replying">
          <span>{t('ask.replying')}</span>
          <Button variant="secondary" size="sm" class="ask-stop" onclick={stop}>
            <span title={t('ask.stopGenerating')} class="ask-stop-label">
              <StopIcon /> {t('ask.stop')}
            </span>
          </Button>
        </div>
      ) : (
        <div class="ask-send" key="send">
          <Button variant="primary" size="sm" class="ask-send-button" disabled={overLimit} onclick={() => void send()}>
            {actionName}
          </Button>
          <button
            ref={menuButton}
            type="button"
            class="btn primary sm ask-menu-button"
            aria-label={t('ask.chooseAction')}
            title={`${t('ask.action')}: ${actionName}`}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen(!menuOpen)}
          >
            <ChevronIcon />
          </button>
          {menuOpen && (
            <div class="ask-menu" role="menu">
              {chatActions.map((choice) => (
                <button
                  key={choice}
                  type="button"
                  role="menuitem"
                  class={`ask-menu-item${choice === action ? ' chosen' : ''}`}
                  disabled={overLimit}
                  onClick={() => chooseFromMenu(choice)}
                >
                  {t(actionKeys[choice])}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );

  const confirm = confirmOpen && (
    <Modal onclose={() => setConfirmOpen(false)}>
      <p class="ask-confirm-text">{t('ask.closeChatConfirm')}</p>
      <div class="ask-confirm-actions">
        <Button variant="ghost" onclick={() => setConfirmOpen(false)}>
          {t('common.cancel')}
        </Button>
        <Button variant="danger" class="ask-confirm-close" onclick={closeChat}>
          {t('ask.closeChat')}
        </Button>
      </div>
    </Modal>
  );

  // A look-up to discuss waits while the learner decides whether it may replace this chat.
  const discussion = useWaitingDiscussion() && (
    <Modal onclose={waitingDiscussion.cancel}>
      <p class="ask-confirm-text">{t('ask.replaceChatConfirm')}</p>
      <div class="ask-confirm-actions">
        <Button variant="ghost" onclick={waitingDiscussion.cancel}>
          {t('common.cancel')}
        </Button>
        <Button variant="danger" class="ask-confirm-replace" onclick={waitingDiscussion.confirm}>
          {t('ask.replaceChat')}
        </Button>
      </div>
    </Modal>
  );

  if (chat.messages.length === 0) {
    return (
      <section class="ask-view ask-empty">
        <div class="ask-empty-head">
          <Logo size={40} />
          <h1>{t('ask.emptyTitle')}</h1>
          <p>{t('ask.emptySub')}</p>
        </div>
        {composer}
        <div class="ask-chips">
          {suggestions.map((chip) => (
            <button
              key={chip.tag}
              type="button"
              class="ask-chip"
              disabled={chat.sending}
              onClick={() => sendSuggestion(t(chip.text), action)}
            >
              <span class="ask-chip-tag">{t(chip.tag)}</span>
              <span>{t(chip.text)}</span>
            </button>
          ))}
        </div>
        {confirm}
        {discussion}
      </section>
    );
  }

  return (
    <section class="ask-view">
      <div class="ask-toolbar">
        <Button variant="ghost" size="sm" class="ask-close" onclick={requestClose}>
          {t('ask.closeChat')}
        </Button>
      </div>
      {/* A press on a button of the thread leaves the focus where it was (the message
          field): moving it made the engine bring the pressed button's answer into view,
          so the thread moved under the pointer and the release missed the button. */}
      <div class="ask-thread" ref={thread} onMouseDown={keepFocusOnPress}>
        <div class="ask-messages" ref={list}>
          {chat.messages.map((message) => (
            <div key={message.id} ref={message.id === lastUserId ? lastUser : undefined}>
              <Message
                message={message}
                copied={copied}
                onToggle={rowHandlers.onToggle}
                onCopy={rowHandlers.onCopy}
                onRetry={rowHandlers.onRetry}
              />
            </div>
          ))}
          {chat.sending && (
            <div class="ask-thinking" role="status" aria-label={t('ask.thinkingAria')}>
              {t('ask.thinking')}
            </div>
          )}
        </div>
        <div class="ask-spacer" ref={spacerRef} />
      </div>
      {chat.savedCount > 0 && (
        <div class="ask-saved-banner">
          <span dangerouslySetInnerHTML={{ __html: translateMarkup('ask.savedCountChat', { count: chat.savedCount }) }} />
          <button type="button" class="link" onClick={() => void navigateMain('practice', chat.practiceLaunch)}>
            {t('ask.practiceSavedChat')}
          </button>
        </div>
      )}
      {composer}
      {confirm}
      {discussion}
    </section>
  );
}

interface MessageProps {
  message: ChatMessage;
  copied: { message: number; variant: number } | null;
  onToggle: (message: AssistantMessage, slot: 'word' | number) => void;
  onCopy: (message: number, variant: number, text: string) => void;
  onRetry: (messageId: number) => void;
}

// Every snapshot brings the whole thread anew: a message is drawn again only when it
// changed, so a long thread costs no more to update than a short one. Each message
// object is serialised once: the previous render already did the one it is compared to.
const serialised = new WeakMap<ChatMessage, string>();
function serialise(message: ChatMessage): string {
  let text = serialised.get(message);
  if (text === undefined) {
    text = JSON.stringify(message);
    serialised.set(message, text);
  }
  return text;
}

const Message = memo(
  MessageRow,
  (before: MessageProps, after: MessageProps) =>
    copiedIn(before) === copiedIn(after) &&
    (before.message === after.message || serialise(before.message) === serialise(after.message)),
);

function copiedIn({ message, copied }: MessageProps): number {
  return copied?.message === message.id ? copied.variant : -1;
}

function MessageRow({ message, copied, onToggle, onCopy, onRetry }: MessageProps) {
  const t = useT();
  if (message.role === 'user') {
    return (
      <div class="ask-user">
        <span class="ask-action-badge">{t(actionKeys[message.operation] ?? 'ask.actionAsk')}</span>
        <p class="ask-user-text">{message.text}</p>
      </div>
    );
  }
  if (message.role === 'error') return <ErrorRow message={message} />;
  return <Answer message={message} copied={copied} onToggle={onToggle} onCopy={onCopy} onRetry={onRetry} />;
}

function ErrorRow({ message }: { message: ErrorMessage }) {
  const t = useT();
  // Feedback goes out under the learner's account: offered only to a signed-in learner.
  const signedIn = seams.useAuth().signedIn;
  const feedback = signedIn ? seams.openFeedback : null;
  return (
    <div class="ask-error" role="alert">
      <p>{message.text}</p>
      {message.auth ? (
        <Button variant="secondary" size="sm" onclick={() => void navigateMain('settings')}>
          {t('ask.openSettings')}
        </Button>
      ) : (
        feedback && (
          <div class="ask-feedback-row">
            <Button variant="ghost" size="sm" onclick={() => feedback()}>
              {t('settings.feedback.reportButton')}
            </Button>
          </div>
        )
      )}
    </div>
  );
}

function Bookmark({
  message,
  slot,
  target,
  savedId,
  onToggle,
}: {
  message: AssistantMessage;
  slot: 'word' | number;
  target: { text: string } | null;
  savedId: number | null;
  onToggle: MessageProps['onToggle'];
}) {
  const t = useT();
  const saved = savedId !== null;
  const title = t(saved ? 'ask.removeFromPractice' : 'ask.saveToPractice');
  const busy = message.busySlots.includes(String(slot));
  return (
    <button
      type="button"
      class={`ask-bookmark has-tip${saved ? ' saved' : ''}`}
      aria-label={target ? `${title}: ${target.text}` : title}
      aria-pressed={saved}
      data-tip={title}
      disabled={!target || !message.savable || busy}
      onClick={() => onToggle(message, slot)}
    >
      <BookmarkIcon filled={saved} />
    </button>
  );
}

function Answer({ message, copied, onToggle, onCopy, onRetry }: Omit<MessageProps, 'message'> & { message: AssistantMessage }) {
  const t = useT();
  const { result } = message;
  const variants = Array.isArray(result.variants) ? result.variants : [];
  const word = wordTarget(message);
  const hasTranslation = nonBlank(result.translation);
  const wordRow = word && (
    <div class="ask-word">
      <span class="ask-word-text">{word.text}</span>
      {nonBlank(word.translation) && <span class="ask-word-translation">{word.translation}</span>}
      <Bookmark message={message} slot="word" target={word} savedId={message.savedWord} onToggle={onToggle} />
    </div>
  );
  const save = message.correctionSave;
  return (
    <div class="ask-answer">
      <div class="ask-answer-head">
        <span class="ask-mark" aria-hidden="true">
          Q
        </span>
        <span class="ask-name">Quorvo</span>
      </div>
      {hasTranslation && wordRow}
      <p class="ask-reply">{result.reply}</p>
      {save && (
        <p class={`ask-correction ${save.state}`}>
          {save.state === 'saved' && t('ask.correctionSaved')}
          {save.state === 'saving' && t('ask.correctionSaving')}
          {save.state === 'error' && (
            <>
              {t('ask.correctionSaveFailed')}{' '}
              <button type="button" class="link" disabled={!message.savable} onClick={() => onRetry(message.id)}>
                {t('ask.retryCorrectionSave')}
              </button>
            </>
          )}
        </p>
      )}
      {!hasTranslation && variants.length === 0 && result.learningUnit && wordRow}
      {variants.length > 0 && (
        <div class="ask-variants">
          <h3>{t(hasTranslation ? 'ask.example' : 'ask.waysToSayIt')}</h3>
          {variants.map((variant, index) => {
            const target = variantTarget(variant);
            const isCopied = copied?.message === message.id && copied.variant === index;
            return (
              <div class="ask-variant" key={index}>
                <div class="ask-variant-bar">
                  <FormalityBadge level={variant.formality ?? 'neutral'} />
                  <button
                    type="button"
                    class="ask-copy"
                    aria-label={t('common.copy')}
                    onClick={() => onCopy(message.id, index, variant.text ?? '')}
                  >
                    {isCopied ? <CheckIcon /> : <CopyIcon />}
                  </button>
                  <Bookmark
                    message={message}
                    slot={index}
                    target={target}
                    savedId={message.saved[index] ?? null}
                    onToggle={onToggle}
                  />
                </div>
                <p class="ask-variant-text">{variant.text}</p>
                {nonBlank(variant.translation) && <p class="ask-variant-translation">{variant.translation}</p>}
              </div>
            );
          })}
        </div>
      )}
      {message.note && <p class="ask-note">{message.note}</p>}
    </div>
  );
}
