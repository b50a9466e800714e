import { provide } from '../app/seams';
import { LogsWindow } from './LogsWindow';

provide({ views: { LogsWindow } });
