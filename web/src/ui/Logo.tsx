import mark from './assets/quorvo-mark.png';

export function Logo({ size = 22 }: { size?: number }) {
  return <img class="quorvo-logo" src={mark} alt="Quorvo" width={size} height={size} draggable={false} />;
}
