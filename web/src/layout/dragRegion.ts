import { invoke } from '../shell/bridge';

/**
 * A window drag region: a primary press directly on the element (not on a child)
 * moves the window, a double press there maximizes or restores it.
 */
export function dragRegion(event: MouseEvent): void {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  const cmd = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
  invoke(cmd).catch(() => {});
}
