import { provide } from '../app/seams';
import { SettingsView } from './SettingsView';
import './settings.css';

provide({ views: { Settings: SettingsView } });
