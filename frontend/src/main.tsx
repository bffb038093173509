// First: React's scheduler picks how it yields when it loads.
import './lib/macrotask';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { IslandApp } from './app/IslandApp';
import { startBridge } from './lib/transports';
import './styles/index.css';

startBridge();
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <IslandApp />
    </StrictMode>,
  );
}
