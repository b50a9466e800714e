import { provide } from '../app/seams';
import { AskView } from './AskView';
import { chatCommands } from './chat';

// The Ask page and the look-up hand-over: the chat itself lives in the core.
provide({
  views: { Ask: AskView },
  startFromLookup: (question, result, origin, saved) => chatCommands.startFromLookup(question, result, origin, saved),
});
