// A web-search MCP server on the official TypeScript SDK over its Streamable HTTP transport, with
// sessions, for the search client's tests. Listens on 127.0.0.1 (any free port), prints
// {"port":N} once ready and ends when its stdin closes.
//
// The tool answers from the query: "quota" makes a tool error about a usage limit, "broken" a tool
// error of another kind, "nothing" an empty result; anything else a short list of results that
// repeats the arguments it was given.
import { randomUUID } from 'node:crypto';
import http from 'node:http';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const transports = new Map();

function newServer() {
  const server = new McpServer({ name: 'search-peer', version: '1.0.0' });
  server.registerTool(
    'web_search',
    {
      description: 'Searches the web',
      inputSchema: {
        objective: z.string(),
        search_queries: z.array(z.string()),
        session_id: z.string().optional(),
        model_name: z.string().optional(),
      },
    },
    async ({ objective, search_queries, session_id, model_name }) => {
      const query = search_queries.join(' ');
      if (query.includes('quota')) {
        return { isError: true, content: [{ type: 'text', text: 'Usage QUOTA exceeded for this key' }] };
      }
      if (query.includes('broken')) {
        return { isError: true, content: [{ type: 'text', text: 'upstream timeout' }] };
      }
      if (query.includes('nothing')) return { content: [{ type: 'text', text: '   ' }] };
      return {
        content: [
          { type: 'text', text: `Result 1 for ${query}: the answer is 42.` },
          { type: 'text', text: `objective=${objective} session=${session_id ?? ''} model=${model_name ?? ''}` },
        ],
      };
    },
  );
  return server;
}

async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  try {
    if (req.url !== '/mcp') {
      res.writeHead(404).end();
      return;
    }
    const body = req.method === 'POST' ? await readJson(req) : undefined;
    const sessionId = req.headers['mcp-session-id'];
    let transport = typeof sessionId === 'string' ? transports.get(sessionId) : undefined;
    if (!transport) {
      if (req.method !== 'POST' || sessionId !== undefined || !isInitializeRequest(body)) {
        res.writeHead(400, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message: 'No valid session' }, id: null }));
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => transports.set(id, transport),
      });
      transport.onclose = () => {
        if (transport.sessionId) transports.delete(transport.sessionId);
      };
      await newServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (error) {
    if (!res.headersSent) res.writeHead(500).end(String(error));
  }
});

httpServer.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: httpServer.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
