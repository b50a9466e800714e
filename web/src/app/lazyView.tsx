import { h, type FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

/**
 * A view whose code is fetched the first time it is rendered, so that a window
 * starts with only what its first screen shows. Renders nothing for the moment
 * the code takes to arrive from the embedded page, then the view itself.
 */
export function lazyView<P extends object>(load: () => Promise<FunctionComponent<P>>): FunctionComponent<P> {
  let loaded: FunctionComponent<P> | null = null;
  let pending: Promise<void> | null = null;
  const fetchView = () =>
    (pending ??= load().then(
      (view) => {
        loaded = view;
      },
      (error) => {
        pending = null;
        throw error;
      },
    ));
  function LazyView(props: P) {
    const [, setArrived] = useState(0);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      fetchView().then(
        () => live && setArrived((n) => n + 1),
        (error) => console.error('view failed to load:', error),
      );
      return () => {
        live = false;
      };
    }, []);
    return loaded ? h(loaded, props) : null;
  }
  return LazyView;
}
