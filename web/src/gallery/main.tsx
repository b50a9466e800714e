import { render } from 'preact';
import '../styles/index.css';
import { initTheme } from '../theme';
import { Gallery } from './Gallery';
import './gallery.css';
import { installStandInBridge } from './standInBridge';

installStandInBridge();
initTheme();
const mount = document.getElementById('app');
if (mount) render(<Gallery />, mount);
