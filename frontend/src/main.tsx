import { createRoot } from 'react-dom/client';
import { createBridge } from './bridge';
import AppView from './components/AppView';
import './styles.css';

// The bridge must stand before the view mounts: AppView subscribes and asks for its
// start-up data during its first render cycle.
window.kestrova = createBridge();

const root = document.getElementById('root');
if (root) createRoot(root).render(<AppView />);
