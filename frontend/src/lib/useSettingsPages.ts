import { useEffect, useState } from 'react';
import { invoke, type SettingsPage } from './commands';

/**
 * Whether this desktop has something to open for a settings page. A button that leads nowhere is
 * not offered: nothing is offered until the answer comes, and everything is where it cannot be read
 * (the click then says what went wrong).
 */
export function useSettingsPages(): (page: SettingsPage) => boolean {
  const [pages, setPages] = useState<readonly SettingsPage[] | 'unknown' | 'unreadable'>('unknown');
  useEffect(() => {
    let gone = false;
    invoke('settings_pages').then(
      (list) => !gone && setPages(Array.isArray(list) ? list : 'unreadable'),
      () => !gone && setPages('unreadable'),
    );
    return () => {
      gone = true;
    };
  }, []);
  return (page) => pages === 'unreadable' || (pages !== 'unknown' && pages.includes(page));
}
