export function LogsRoot() {
  return <div data-root="logs" />;
}
