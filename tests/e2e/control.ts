// A small client for the harness's control socket: one JSON request per text frame, answers by id.
import { randomBytes } from 'node:crypto';
import { request } from 'node:http';
import type { Socket } from 'node:net';

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
}

export class Control {
  private m_next = 1;
  private readonly m_pending = new Map<number, Pending>();
  private m_buffer = Buffer.alloc(0);
  /** The frames of the message being received, until its last one. */
  private m_message: Buffer[] | undefined;

  private constructor(private readonly m_socket: Socket) {
    m_socket.on('data', (chunk: Buffer) => this.receive(chunk));
    m_socket.on('close', () => {
      for (const p of this.m_pending.values()) p.reject(new Error('the control socket closed'));
      this.m_pending.clear();
    });
  }

  static open(url: string): Promise<Control> {
    const u = new URL(url.replace(/^ws:/, 'http:'));
    return new Promise((res, rej) => {
      const req = request({
        host: u.hostname,
        port: u.port,
        path: u.pathname + u.search,
        headers: {
          Connection: 'Upgrade',
          Upgrade: 'websocket',
          'Sec-WebSocket-Version': '13',
          'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
        },
      });
      req.on('upgrade', (_res, socket, head) => {
        const c = new Control(socket);
        if (head.length) c.receive(head);
        res(c);
      });
      req.on('response', (r) => rej(new Error(`control socket refused: HTTP ${r.statusCode}`)));
      req.on('error', rej);
      req.end();
    });
  }

  /** Runs one op; resolves with its value, rejects with its error text. */
  op<T = unknown>(op: string, fields: Record<string, unknown> = {}): Promise<T> {
    // `id` is the request's own: a field of that name would replace it, and its reply would never be matched.
    if ('id' in fields) return Promise.reject(new Error(`${op}: a field named id would replace the request's id`));
    const id = this.m_next++;
    return this.request<T>(id, { id, op, ...fields });
  }

  /** On the page's `ipc` socket: calls one command as the page would. */
  call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.m_next++;
    return this.request<T>(id, { id, cmd, args });
  }

  private request<T>(id: number, message: object): Promise<T> {
    const text = Buffer.from(JSON.stringify(message));
    const mask = randomBytes(4);
    const len = text.length;
    let head: Buffer;
    if (len < 126) {
      head = Buffer.from([0x81, 0x80 | len]);
    } else if (len < 0x10000) {
      head = Buffer.from([0x81, 0x80 | 126, len >> 8, len & 0xff]);
    } else {
      head = Buffer.alloc(10);
      head[0] = 0x81;
      head[1] = 0x80 | 127;
      head.writeBigUInt64BE(BigInt(len), 2);
    }
    const body = Buffer.from(text.map((b, i) => b ^ mask[i % 4]));
    this.m_socket.write(Buffer.concat([head, mask, body]));
    return new Promise<T>((resolve, reject) => this.m_pending.set(id, { resolve: resolve as (v: unknown) => void, reject }));
  }

  close(): void {
    this.m_socket.end(Buffer.from([0x88, 0x80, 0, 0, 0, 0]));
    this.m_socket.destroy();
  }

  private receive(chunk: Buffer): void {
    this.m_buffer = Buffer.concat([this.m_buffer, chunk]);
    for (;;) {
      const b = this.m_buffer;
      if (b.length < 2) return;
      let len = b[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (b.length < 4) return;
        len = b.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (b.length < 10) return;
        len = Number(b.readBigUInt64BE(2));
        at = 10;
      }
      if (b.length < at + len) return;
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      const payload = b.subarray(at, at + len);
      this.m_buffer = b.subarray(at + len);
      if (opcode === 9) {
        this.pong(payload);
        continue;
      }
      // A message may come in several frames: a first one, then continuations (opcode 0).
      if (opcode === 1) this.m_message = [payload];
      else if (opcode === 0 && this.m_message) this.m_message.push(payload);
      else continue;
      if (!fin) continue;
      const text = Buffer.concat(this.m_message).toString('utf8');
      this.m_message = undefined;
      this.deliver(text);
    }
  }

  private deliver(text: string): void {
    const msg = JSON.parse(text) as { id?: number; ok?: boolean; value?: unknown; error?: string };
    const p = msg.id === undefined ? undefined : this.m_pending.get(msg.id);
    if (!p) return;
    this.m_pending.delete(msg.id!);
    if (msg.ok) p.resolve(msg.value);
    else p.reject(new Error(msg.error ?? 'control op failed'));
  }

  private pong(payload: Buffer): void {
    const mask = randomBytes(4);
    const body = Buffer.from(payload.map((x, i) => x ^ mask[i % 4]));
    this.m_socket.write(Buffer.concat([Buffer.from([0x8a, 0x80 | body.length]), mask, body]));
  }
}
