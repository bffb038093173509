import { MotionConfig } from 'framer-motion';
import { useEffect, useMemo, useState } from 'react';
import { invoke, type AssistantStateName } from '../lib/commands';
import { useEvent } from '../lib/useEvent';
import { Mascot, PointerFeedContext, createPointerFeed, mascotIdentityStore, moodFor } from '../components/mascot';

/** The island root: for now the resting pill with the mascot, wired to the native side. */
export function IslandApp() {
  const feed = useMemo(() => createPointerFeed(), []);
  const [assistant, setAssistant] = useState<AssistantStateName | 'error'>('idle');

  useEffect(() => {
    mascotIdentityStore.load().catch(() => {});
    let gone = false;
    invoke('get_assistant_state').then(
      (s) => !gone && setAssistant(s),
      () => !gone && setAssistant('error'),
    );
    return () => {
      gone = true;
    };
  }, []);
  useEvent('assistant-state', (s) => setAssistant(s));

  useEffect(() => {
    const move = (e: PointerEvent) => feed.push({ x: e.clientX, y: e.clientY });
    const leave = () => feed.push(null);
    window.addEventListener('pointermove', move);
    document.documentElement.addEventListener('pointerleave', leave);
    return () => {
      window.removeEventListener('pointermove', move);
      document.documentElement.removeEventListener('pointerleave', leave);
    };
  }, [feed]);

  const mood = moodFor(assistant, 'rest', false, false, false);
  return (
    <MotionConfig reducedMotion="user">
      <PointerFeedContext.Provider value={feed}>
        <main className="island-root" data-assistant={assistant}>
          <div className="island-pill">
            <Mascot mood={mood} scale={3} dropIn />
          </div>
        </main>
      </PointerFeedContext.Provider>
    </MotionConfig>
  );
}
