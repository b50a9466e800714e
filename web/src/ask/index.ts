import { provide } from '../app/seams';
import { AskView } from './AskView';
import { discussLookup } from './discuss';

// The Ask page and the look-up hand-over: the chat itself lives in the core.
provide({
  views: { Ask: AskView },
  discussLookup,
});
