import { provide } from '../app/seams';
import { BulkAddModal } from './BulkAddModal';
import { HistoryView } from './HistoryView';
import './history.css';

provide({ views: { History: HistoryView, BulkAddModal } });
