export function PopupRoot() {
  return <div data-root="popup" />;
}
