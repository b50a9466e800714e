import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazyView } from './lazyView';

function Greeting({ name }: { name: string }) {
  return <p>hello {name}</p>;
}

const host = document.createElement('div');

async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

afterEach(() => render(null, host));

describe('lazyView', () => {
  it('shows the view with its properties once its code has arrived, fetching it once', async () => {
    const load = vi.fn(async () => Greeting);
    const Lazy = lazyView(load);
    act(() => render(<Lazy name="Ada" />, host));
    expect(host.textContent).toBe('');
    await settle();
    expect(host.textContent).toBe('hello Ada');

    render(null, host);
    act(() => render(<Lazy name="Grace" />, host));
    expect(host.textContent).toBe('hello Grace');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('tries again at the next visit when the code could not be fetched', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const load = vi.fn().mockRejectedValueOnce(new Error('gone')).mockResolvedValue(Greeting);
    const Lazy = lazyView<{ name: string }>(load);
    act(() => render(<Lazy name="Ada" />, host));
    await settle();
    expect(host.textContent).toBe('');
    expect(error).toHaveBeenCalled();

    render(null, host);
    act(() => render(<Lazy name="Ada" />, host));
    await settle();
    expect(host.textContent).toBe('hello Ada');
    expect(load).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
