import { render } from '@testing-library/react';
import { act } from 'react';
import { CallbackRegistry, READY_COMMAND, installTransport, invokeCommand, listenEvent, pageReady } from './bridge';
import { useEvent } from './useEvent';
import { LOST_TEXT, NO_BRIDGE_TEXT, PAGE_RECEIVER, WireCore, startBridge, websocketTransport } from './transports';
import { scriptedBridge } from '../testing/scriptedBridge';

function wire() {
  const sent: Array<{ id: number; cmd: string; args: unknown }> = [];
  let core!: WireCore;
  installTransport((registry) => (core = new WireCore(registry, (t) => sent.push(JSON.parse(t)))));
  return { sent, core: () => core };
}

describe('wire protocol', () => {
  it('matches replies to calls by id, once each, and rejects with the message text', async () => {
    const { sent, core } = wire();
    const a = invokeCommand('settings_get', { key: 'mascot_name' });
    const b = invokeCommand('todos_list');
    expect(sent).toEqual([
      { id: 1, cmd: 'settings_get', args: { key: 'mascot_name' } },
      { id: 2, cmd: 'todos_list', args: {} },
    ]);
    core().receive('{"id":2,"ok":false,"error":"Command todos_list not found"}');
    core().receive({ id: 1, ok: true, value: 'Filo' });
    core().receive({ id: 1, ok: false, error: 'late second reply' });
    await expect(a).resolves.toBe('Filo');
    await expect(b).rejects.toBe('Command todos_list not found');
  });

  it('delivers events to the listeners of that name until they unlisten', async () => {
    const { core } = wire();
    const seen: unknown[] = [];
    const unlisten = await listenEvent('voice-level', (e) => seen.push(e.payload));
    await listenEvent('clipboard-changed', () => seen.push('other'));
    core().receive('{"event":"voice-level","payload":0.5}');
    unlisten();
    core().receive('{"event":"voice-level","payload":0.9}');
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    core().receive('not json');
    expect(quiet).toHaveBeenCalled();
    expect(seen).toEqual([0.5]);
  });
});

describe('ready signal', () => {
  it('says once per page that its handlers are in place, and a refusal is no failure', async () => {
    const { sent, core } = wire();
    pageReady();
    pageReady();
    expect(sent).toEqual([{ id: 1, cmd: READY_COMMAND, args: {} }]);
    core().receive({ id: 1, ok: false, error: 'Command event:ready not allowed' });
    await Promise.resolve();
    // A new page load (a new transport) says it again.
    const again = wire();
    pageReady();
    expect(again.sent.map((c) => c.cmd)).toEqual([READY_COMMAND]);
  });

  it('leaves the harness page only once the socket is open, behind the calls made before', () => {
    let socket!: FakeSocket;
    installTransport(
      websocketTransport('ws://127.0.0.1:9/ipc?token=t', (u) => (socket = new FakeSocket(u)) as unknown as WebSocket),
    );
    void invokeCommand('island_placement').catch(() => {});
    pageReady();
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent.map((t) => JSON.parse(t).cmd)).toEqual(['island_placement', READY_COMMAND]);
    socket.close();
  });
});

class FakeSocket extends EventTarget {
  sent: string[] = [];
  constructor(readonly url: string) {
    super();
  }
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.dispatchEvent(new Event('open'));
  }
  message(data: string) {
    this.dispatchEvent(new MessageEvent('message', { data }));
  }
  close() {
    this.dispatchEvent(new Event('close'));
  }
}

describe('harness transport', () => {
  it('queues calls until the socket opens and fails them all when it closes', async () => {
    let socket!: FakeSocket;
    installTransport(
      websocketTransport('ws://127.0.0.1:9/ipc?token=t', (u) => (socket = new FakeSocket(u)) as unknown as WebSocket),
    );
    const first = invokeCommand('shortcuts_get');
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent.map((t) => JSON.parse(t).cmd)).toEqual(['shortcuts_get']);
    socket.message('{"id":1,"ok":true,"value":null}');
    await expect(first).resolves.toBeNull();
    const pending = invokeCommand('region_status');
    socket.close();
    await expect(pending).rejects.toBe(LOST_TEXT);
    await expect(invokeCommand('region_status')).rejects.toBe(LOST_TEXT);
  });
});

describe('startBridge', () => {
  function fakeWindow(search: string, withWebKit: boolean) {
    const posted: unknown[] = [];
    const win = {
      location: { search },
      ...(withWebKit ? { webkit: { messageHandlers: { brimvale: { postMessage: (m: unknown) => posted.push(m) } } } } : {}),
    } as unknown as Window;
    return { win, posted };
  }

  it('prefers the WebKit handler and answers through the page receiver', async () => {
    const { win, posted } = fakeWindow('?ipc=ws%3A%2F%2F127.0.0.1%3A1%2Fipc', true);
    expect(startBridge(win)).toBe('webkit');
    const call = invokeCommand('get_assistant_state');
    expect(JSON.parse(posted[0] as string)).toEqual({ id: 1, cmd: 'get_assistant_state', args: {} });
    (win as unknown as Record<string, { receive: (m: unknown) => void }>)[PAGE_RECEIVER].receive({
      id: 1,
      ok: true,
      value: 'idle',
    });
    await expect(call).resolves.toBe('idle');
  });

  it.each([
    ['?ipc=ws%3A%2F%2F127.0.0.1%3A1%2Fipc', 'harness'],
    ['?ipc=http%3A%2F%2Fexample', 'none'],
    ['', 'none'],
  ])('search %j picks %s', async (search, kind) => {
    const OriginalWebSocket = globalThis.WebSocket;
    globalThis.WebSocket = FakeSocket as unknown as typeof WebSocket;
    try {
      expect(startBridge(fakeWindow(search, false).win)).toBe(kind);
      if (kind === 'none') await expect(invokeCommand('settings_get', { key: 'panel_scale' })).rejects.toBe(NO_BRIDGE_TEXT);
    } finally {
      globalThis.WebSocket = OriginalWebSocket;
    }
  });

  it('one failing handler does not keep the event from the others', () => {
    const registry = new CallbackRegistry();
    const seen: number[] = [];
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    registry.register('tasks-ran', () => {
      throw new Error('boom');
    });
    registry.register('tasks-ran', () => seen.push(1));
    registry.deliver('tasks-ran', null);
    expect(seen).toEqual([1]);
    expect(spy).toHaveBeenCalled();
  });
});

describe('useEvent subscription rule', () => {
  function Listener({ onLevel }: { onLevel: (v: number) => void }) {
    useEvent('voice-level', onLevel);
    return null;
  }

  it('a view that unmounts before its subscription is confirmed still ends up unsubscribed', async () => {
    const bridge = scriptedBridge();
    bridge.holdListens();
    const seen: number[] = [];
    const view = render(<Listener onLevel={(v) => seen.push(v)} />);
    view.unmount();
    await act(async () => bridge.releaseListens());
    expect(bridge.listening('voice-level')).toBe(0);
    bridge.emit('voice-level', 0.4);
    expect(seen).toEqual([]);
  });

  it('a mounted view receives payloads and unsubscribes on unmount', async () => {
    const bridge = scriptedBridge();
    const seen: number[] = [];
    const view = render(<Listener onLevel={(v) => seen.push(v)} />);
    await act(async () => {});
    expect(bridge.listening('voice-level')).toBe(1);
    act(() => bridge.emit('voice-level', 0.4));
    view.unmount();
    expect(bridge.listening('voice-level')).toBe(0);
    bridge.emit('voice-level', 0.8);
    expect(seen).toEqual([0.4]);
  });
});
