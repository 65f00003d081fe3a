// Stand-in for the Stream Deck application's side of the property-inspector
// protocol: a WebSocket server on a loopback port that the OS picks, which
// records what the page sends and lets a test push host events to it.
'use strict';

const { once } = require('events');
const { WebSocketServer } = require('ws');

const DEADLINE_MS = 10000;

class FakeHost {
  static async start() {
    const host = new FakeHost();
    await once(host.server, 'listening');
    host.port = host.server.address().port;
    return host;
  }

  constructor() {
    this.server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    this.socket = null;
    this.messages = [];
    this.waiters = new Set();
    this.server.on('connection', (socket) => {
      this.socket = socket;
      socket.on('message', (data) => {
        let message;
        try {
          message = JSON.parse(String(data));
        } catch (e) {
          message = { unparsed: String(data) };
        }
        this.messages.push(message);
        this.wake();
      });
      this.wake();
    });
  }

  wake() {
    for (const waiter of [...this.waiters]) waiter();
  }

  // Resolves with the first recorded message that matches, waiting for it
  // until the deadline.
  waitForMessage(matches, what = 'a message') {
    return this.waitFor(() => this.messages.find(matches), what);
  }

  waitForConnection() {
    return this.waitFor(() => this.socket, 'the page to connect');
  }

  waitFor(probe, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = probe();
        if (found === undefined || found === null) return;
        clearTimeout(timer);
        this.waiters.delete(check);
        resolve(found);
      };
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`timed out waiting for ${what}; received ${JSON.stringify(this.messages)}`));
      }, DEADLINE_MS);
      this.waiters.add(check);
      check();
    });
  }

  sendRaw(text) {
    this.socket.send(text);
  }

  send(message) {
    this.sendRaw(JSON.stringify(message));
  }

  // What the plugin's sendToPropertyInspector reaches the page as.
  sendToPropertyInspector(action, context, payload) {
    this.send({ event: 'sendToPropertyInspector', action, context, payload });
  }

  async stop() {
    for (const client of this.server.clients) client.terminate();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

module.exports = { FakeHost };
