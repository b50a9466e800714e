import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { type ThemePreference, setThemePreference, useThemeState } from '../theme';
import {
  ArrowRightIcon,
  Badge,
  BookmarkIcon,
  Button,
  type ButtonVariant,
  CheckIcon,
  ChevronIcon,
  CloseIcon,
  CopyIcon,
  EnvelopeIcon,
  FormalityBadge,
  LanguagePicker,
  Logo,
  Modal,
  PlusIcon,
  Select,
  StopIcon,
  TextArea,
  TextInput,
  Toggle,
} from '../ui';

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="gallery-section" data-section={title}>
      <h2>{title}</h2>
      {children}
    </section>
  );
}

const VARIANTS: ButtonVariant[] = ['primary', 'secondary', 'accent', 'danger', 'ghost'];
const SWATCHES = [
  'paper', 'paper-2', 'paper-3', 'card', 'ink', 'ink-2', 'ink-3', 'ink-4', 'accent', 'accent-tint',
  'accent-wash', 'grammar', 'word', 'style', 'meaning', 'formal', 'neutral', 'informal', 'ok', 'err',
];

export function Gallery() {
  const theme = useThemeState();
  const [text, setText] = useState('');
  const [note, setNote] = useState('');
  const [lastKey, setLastKey] = useState('');
  const [toggled, setToggled] = useState(true);
  const [level, setLevel] = useState('B1');
  const [language, setLanguage] = useState('pt-BR');
  const [bottomLanguage, setBottomLanguage] = useState('');
  const [modal, setModal] = useState<'none' | 'normal' | 'wide'>('none');
  const [closes, setCloses] = useState(0);

  return (
    <div class="gallery">
      <h1 class="serif">Quorvo components</h1>
      <div class="gallery-row" data-testid="theme-switch">
        <span class="num" data-testid="theme-state">
          {theme.pref} → {theme.resolved}
        </span>
        {(['system', 'light', 'dark'] as ThemePreference[]).map((pref) => (
          <Button
            key={pref}
            size="sm"
            variant={theme.pref === pref ? 'primary' : 'secondary'}
            onclick={() => setThemePreference(pref)}
          >
            {pref}
          </Button>
        ))}
      </div>

      <div class="gallery-grid">
        <Section title="Choices">
          <div class="gallery-stack">
            <Toggle checked={toggled} onCheckedChange={setToggled} label="Paste the correction" />
            <Toggle checked={false} label="Disabled" disabled />
            <Select
              value={level}
              onValueChange={setLevel}
              options={[
                { value: 'A1', label: 'Beginner' },
                { value: 'B1', label: 'Intermediate' },
                { value: 'C1', label: 'Advanced' },
              ]}
            />
            <div data-testid="picker-top">
              <LanguagePicker value={language} onValueChange={setLanguage} />
            </div>
            <span class="num" data-testid="picker-top-value">
              {language}
            </span>
          </div>
        </Section>

        <Section title="Typefaces">
          <div class="gallery-specimen">
            <p class="serif" style={{ fontSize: '22px' }}>
              Learn by <em>writing.</em> Учитесь, <em>когда пишете.</em>
            </p>
            <p class="serif" style={{ fontWeight: 500 }}>
              Serif 500 · Засечки 500 · <em>italic 500 · курсив</em>
            </p>
            <p class="serif" style={{ fontWeight: 600 }}>Serif 600 · Засечки 600</p>
            <p>Sans 400 · Гротеск 400 — The quick brown fox, съешь же ещё этих булок.</p>
            <p style={{ fontWeight: 500 }}>Sans 500 · Гротеск 500</p>
            <p style={{ fontWeight: 600 }}>Sans 600 · Гротеск 600</p>
            <p style={{ fontWeight: 700 }}>Sans 700 · Гротеск 700</p>
            <p class="mono">Mono 400 · Моно 400 · {'{count, plural}'}</p>
            <p class="mono" style={{ fontWeight: 500 }}>
              Mono 500 · Моно 500
            </p>
            <p class="num">0123456789 · 1,111.00</p>
          </div>
        </Section>

        <Section title="Palette">
          <div class="gallery-row">
            {SWATCHES.map((name) => (
              <div key={name} class="gallery-swatch" title={name} style={{ background: `var(--${name})` }} />
            ))}
          </div>
          <div class="gallery-stack">
            <div class="skeleton" style={{ height: '14px', width: '80%' }} />
            <div class="skeleton" style={{ height: '14px', width: '55%' }} />
          </div>
        </Section>

        <Section title="Buttons">
          {(['md', 'sm'] as const).map((size) => (
            <div class="gallery-row" key={size}>
              {VARIANTS.map((variant) => (
                <Button key={variant} variant={variant} size={size}>
                  {variant}
                </Button>
              ))}
            </div>
          ))}
          <div class="gallery-row">
            <Button variant="primary" disabled>
              disabled
            </Button>
            <Button variant="secondary" ariaLabel="Copy">
              <CopyIcon />
            </Button>
            <Button variant="primary">
              Continue <ArrowRightIcon />
            </Button>
          </div>
        </Section>

        <Section title="Badges">
          <div class="gallery-row">
            <Badge>default</Badge>
            <Badge color="var(--grammar)" bg="var(--grammar-wash)">
              grammar
            </Badge>
            <Badge color="var(--word)" bg="var(--word-wash)">
              word choice
            </Badge>
            <Badge color="var(--style)" bg="var(--style-wash)">
              style
            </Badge>
            <Badge color="var(--meaning)" bg="var(--meaning-wash)">
              meaning
            </Badge>
          </div>
          <div class="gallery-row" data-testid="formality">
            <FormalityBadge level="formal" />
            <FormalityBadge />
            <FormalityBadge level="informal" />
            <FormalityBadge level="casual" />
          </div>
        </Section>

        <Section title="Fields">
          <div class="gallery-stack">
            <TextInput value={text} onValueChange={setText} placeholder="Email" type="email" />
            <TextInput value="disabled" disabled />
            <div data-testid="textarea">
              <TextArea
                value={note}
                onValueChange={setNote}
                placeholder="Write something…"
                onkeydown={(event) => {
                  if (event.key === 'Enter' && !event.shiftKey) setLastKey('enter');
                }}
              />
            </div>
            <span class="num" data-testid="textarea-enter">
              {lastKey}
            </span>
            <div class="gallery-row">
              <Button size="sm" onclick={() => setNote('')}>
                Clear
              </Button>
              <Button size="sm" onclick={() => setNote('one\ntwo\nthree\nfour')}>
                Four lines
              </Button>
            </div>
          </div>
        </Section>

        <Section title="Modal">
          <div class="gallery-row">
            <Button variant="primary" onclick={() => setModal('normal')}>
              Open dialog
            </Button>
            <Button onclick={() => setModal('wide')}>Open wide dialog</Button>
            <span class="num" data-testid="modal-closes">
              {closes}
            </span>
          </div>
        </Section>

        <Section title="Mark and icons">
          <div class="gallery-row">
            <Logo />
            <Logo size={40} />
            <BookmarkIcon />
            <BookmarkIcon filled />
            <CheckIcon />
            <ChevronIcon />
            <CopyIcon />
            <StopIcon />
            <ArrowRightIcon />
            <EnvelopeIcon />
            <PlusIcon />
            <CloseIcon />
          </div>
        </Section>
      </div>

      <div class="gallery-footer" data-testid="picker-bottom">
        <LanguagePicker value={bottomLanguage} onValueChange={setBottomLanguage} />
      </div>

      {modal !== 'none' && (
        <Modal
          wide={modal === 'wide'}
          onclose={() => {
            setModal('none');
            setCloses((n) => n + 1);
          }}
        >
          <h2 class="serif" style={{ margin: '0 0 8px', fontSize: '22px' }}>
            Check your <em>email.</em>
          </h2>
          <p style={{ margin: '0 0 16px', color: 'var(--ink-2)' }}>
            We sent a sign-in link and code. Use either one to continue.
          </p>
          <div class="gallery-stack">
            <TextInput value="" placeholder="123456" />
            <Button variant="primary">Verify</Button>
          </div>
        </Modal>
      )}
    </div>
  );
}
