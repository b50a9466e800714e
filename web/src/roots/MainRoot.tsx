// The main window's root until onboarding and the views arrive.
export function MainRoot() {
  return <div class="splash" data-root="main" />;
}
