import { startApp } from './app';
import { hasBridge } from './bridge';

// The shell installs the bridge before this script runs; without it there is
// no core to draw.
const root = document.getElementById('root');
if (root && hasBridge()) startApp(root);
