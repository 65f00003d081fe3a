// The Zentriq plugin as a plugin author who picked Node would write it, for
// plugin_benchmark to measure beside the C++ plugin: the `ws` package for both
// connections, JSON.parse for every message, JSON.stringify and one send for
// every setState. Only what the benchmark drives: play and mute keys, the
// play command on a key release, the keys' states from the controller's
// reports, a new attempt every 2 s while the controller cannot be reached.
//
// NODE_PATH=/usr/share/nodejs node plugin.js -port P -pluginUUID U -registerEvent E -info JSON
'use strict';

const WebSocket = require('ws');

const PLAY = 'net.quorvel.zentriq.globalplay.sdplugin';
const MUTE = 'net.quorvel.zentriq.globalmute.sdplugin';
// The controller reads the spacing of this text, so it is written out as it is sent.
const AUTHENTICATION = '{"ZentriqMsg": "ZentriqMsg_Authentication","identificationID": "10","params": {' +
  '"username": "zentriqsdk","password": "zentriqsdk","ip": "127.0.0.1","deviceid": "100001",' +
  '"seize": true,"bUseRtmpPushStream": true}}';
const PLAY_COMMAND = JSON.stringify({ ZentriqMsg: 'ZentriqMsg_Play', identificationID: '10', params: { onlySetReal: true } });

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i]] = process.argv[i + 1];

const keys = new Map(); // context -> action
let controller = null;

const host = new WebSocket(`ws://127.0.0.1:${args['-port']}`);
host.on('open', () => host.send(JSON.stringify({ event: args['-registerEvent'], uuid: args['-pluginUUID'] })));
host.on('message', (data) => {
  const message = JSON.parse(data);
  if (message.event === 'willAppear') {
    keys.set(message.context, message.action);
  } else if (message.event === 'willDisappear') {
    keys.delete(message.context);
  } else if (message.event === 'keyUp' && message.action === PLAY && controller.readyState === WebSocket.OPEN) {
    controller.send(PLAY_COMMAND);
  }
});
host.on('close', () => process.exit(0));
host.on('error', () => process.exit(1));

function connectController() {
  controller = new WebSocket('ws://127.0.0.1:1702', { origin: 'zentriqsdk' });
  controller.on('open', () => controller.send(AUTHENTICATION));
  controller.on('message', (data) => {
    const report = JSON.parse(data);
    let action;
    let state;
    if (report.ZentriqMsg === 'ZentriqMsg_GetGlobalState' && [0, 1, 2].includes(report.data?.state)) {
      action = PLAY;
      state = report.data.state === 0 ? 0 : 1;
    } else if (report.ZentriqMsg === 'ZentriqMsg_Mute') {
      action = MUTE;
      state = report.data?.mute ? 1 : 0;
    } else {
      return;
    }
    for (const [context, keyAction] of keys) {
      if (keyAction === action) host.send(JSON.stringify({ context, event: 'setState', payload: { state } }));
    }
  });
  controller.on('error', () => {});
  controller.on('close', () => setTimeout(connectController, 2000));
}
connectController();
