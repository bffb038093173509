// A loopback stand-in for the Gemini Live service over plain ws (loopback only): it acknowledges the
// set-up, collects the client's messages, and lets the test write the server's side of a turn.
import { createHash } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { Socket } from 'node:net';

export const LIVE_PATH = '/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent';

export const live = {
  inputTranscript: (text: string) => JSON.stringify({ serverContent: { inputTranscription: { text } } }),
  outputTranscript: (text: string) => JSON.stringify({ serverContent: { outputTranscription: { text } } }),
  turnComplete: () => JSON.stringify({ serverContent: { turnComplete: true } }),
  /** `samples` of a 440 Hz tone as 16-bit PCM at 24 kHz. */
  audio: (samples: number) => {
    const pcm = Buffer.alloc(samples * 2);
    for (let i = 0; i < samples; i++) pcm.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / 24000)), i * 2);
    const part = { inlineData: { mimeType: 'audio/pcm;rate=24000', data: pcm.toString('base64') } };
    return JSON.stringify({ serverContent: { modelTurn: { parts: [part] } } });
  },
};

function frame(opcode: number, payload: Buffer): Buffer {
  const len = payload.length;
  let head: Buffer;
  if (len < 126) head = Buffer.from([0x80 | opcode, len]);
  else if (len < 0x10000) head = Buffer.from([0x80 | opcode, 126, len >> 8, len & 0xff]);
  else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  return Buffer.concat([head, payload]);
}

export class LiveConnection {
  readonly messages: string[] = [];
  readonly apiKey: string;
  private m_buffer = Buffer.alloc(0);
  private m_parts: Buffer[] | undefined;
  private m_waiters: Array<() => void> = [];

  constructor(
    private readonly m_socket: Socket,
    apiKey: string,
  ) {
    this.apiKey = apiKey;
    m_socket.on('data', (chunk: Buffer) => this.receive(chunk));
    m_socket.on('error', () => undefined);
  }

  send(text: string): void {
    if (!this.m_socket.destroyed) this.m_socket.write(frame(1, Buffer.from(text)));
  }

  /** Ends the connection with a normal close frame; resolves once the client has let go of it. */
  close(): Promise<void> {
    if (this.m_socket.destroyed) return Promise.resolve();
    const closed = new Promise<void>((res) => this.m_socket.once('close', () => res()));
    this.m_socket.end(frame(8, Buffer.from([0x03, 0xe8])));
    return closed;
  }

  /** Resolves once a message passes `test`, counting those already received. */
  waitFor(test: (m: string) => boolean): Promise<string> {
    return new Promise((res) => {
      const check = () => {
        const found = this.messages.find(test);
        if (found === undefined) return false;
        res(found);
        return true;
      };
      if (check()) return;
      const waiter = () => {
        if (check()) this.m_waiters = this.m_waiters.filter((w) => w !== waiter);
      };
      this.m_waiters.push(waiter);
    });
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
      const masked = (b[1] & 0x80) !== 0;
      const maskAt = at;
      if (masked) at += 4;
      if (b.length < at + len) return;
      const payload = Buffer.from(b.subarray(at, at + len));
      if (masked) for (let i = 0; i < payload.length; i++) payload[i] ^= b[maskAt + (i % 4)];
      this.m_buffer = b.subarray(at + len);
      const fin = (b[0] & 0x80) !== 0;
      const opcode = b[0] & 0x0f;
      if (opcode === 8) {
        this.m_socket.end(frame(8, payload.subarray(0, 2)));
        return;
      }
      if (opcode === 9) {
        this.m_socket.write(frame(10, payload));
        continue;
      }
      if (opcode === 1 || opcode === 2) this.m_parts = [payload];
      else if (opcode === 0 && this.m_parts) this.m_parts.push(payload);
      else continue;
      if (!fin) continue;
      const text = Buffer.concat(this.m_parts).toString('utf8');
      const binary = opcode === 2;
      this.m_parts = undefined;
      if (binary) continue;
      this.messages.push(text);
      // The first message is the set-up.
      if (this.messages.length === 1) this.send(JSON.stringify({ setupComplete: {} }));
      for (const w of [...this.m_waiters]) w();
    }
  }
}

export interface LiveFake {
  url: string;
  connections: LiveConnection[];
  /** Answers every later upgrade with this HTTP status instead (0: accept). */
  refuseWith: (status: number) => void;
  /** The `index`th connection (from 0), once it has been made. */
  connection: (index: number) => Promise<LiveConnection>;
  close: () => Promise<void>;
}

export function startLiveFake(): Promise<LiveFake> {
  const connections: LiveConnection[] = [];
  const sockets = new Set<Socket>();
  let refuse = 0;
  let waiting: Array<() => void> = [];
  const server: Server = createServer((_req, res) => {
    res.writeHead(404);
    res.end();
  });
  server.on('upgrade', (req, socket: Socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    if (refuse) {
      socket.end(`HTTP/1.1 ${refuse} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    const key = String(req.headers['sec-websocket-key'] ?? '');
    const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    const c = new LiveConnection(socket, String(req.headers['x-goog-api-key'] ?? ''));
    connections.push(c);
    for (const w of [...waiting]) w();
  });
  return new Promise((res) =>
    server.listen(0, '127.0.0.1', () => {
      const addr = server.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      res({
        url: `ws://127.0.0.1:${port}${LIVE_PATH}`,
        connections,
        refuseWith: (status) => {
          refuse = status;
        },
        connection: (index) =>
          new Promise((r) => {
            const check = () => {
              if (!connections[index]) return false;
              waiting = waiting.filter((w) => w !== waiter);
              r(connections[index]);
              return true;
            };
            const waiter = () => void check();
            if (!check()) waiting.push(waiter);
          }),
        close: () =>
          new Promise((r) => {
            for (const s of sockets) s.destroy();
            server.close(() => r());
          }),
      });
    }),
  );
}
