import { provide } from '../app/seams';
import { BulkAddModal } from './BulkAddModal';
import { lazyView } from '../app/lazyView';
import './history.css';

provide({ views: { History: lazyView(() => import('./HistoryView').then((m) => m.HistoryView)), BulkAddModal } });
