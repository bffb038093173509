// Which view each panel tab shows. Tabs without an entry show an empty tab area.
import type { ComponentType } from 'react';
import type { CountdownTimer } from '../lib/useCountdownTimer';
import { AppsView } from '../features/apps/AppsView';
import { ClipboardView } from '../features/clipboard/ClipboardView';
import { ControlsView } from '../features/controls/ControlsView';
import { SettingsView } from '../features/settings/SettingsView';
import { ShortcutsView } from '../features/shortcuts/ShortcutsView';
import { VoiceView } from '../features/voice/VoiceView';
import { TodayView } from '../features/today/TodayView';
import { PowerView } from '../features/power/PowerView';
import { StatsView } from '../features/stats/StatsView';
import { WallpaperView } from '../features/wallpaper/WallpaperView';
import type { TabId } from './panelTabs';

export interface TabViewProps {
  /** The island's countdown; it lives in the root so it survives the panel. */
  timer: CountdownTimer;
  /** Collapses the island; for tabs that finish by themselves. */
  onDone: () => void;
}

export type TabViews = Partial<Record<TabId, ComponentType<TabViewProps>>>;

export const TAB_VIEWS: TabViews = {
  shortcuts: ShortcutsView,
  clipboard: ClipboardView,
  apps: AppsView,
  voice: VoiceView,
  today: TodayView,
  controls: ControlsView,
  settings: SettingsView,
  power: PowerView,
  stats: StatsView,
  wallpaper: WallpaperView,
};
