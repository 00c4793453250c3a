// The windows of the settings, the program itself, the window shell and the setup open
// on pages that exist here, and every file those pages load is here too.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import {WEB, readWeb} from './support/dom.mjs';

const CONFIG = JSON.parse(fs.readFileSync(path.join(WEB, '..', 'apps', 'lumra', 'src', 'app',
  'app.conf.json'), 'utf8'));
const LABELS = ['captions', 'settings', 'setup', 'snapboard', 'start'];

test('their windows open on pages that exist, with every file they load', () => {
  const windows = CONFIG.windows.filter((w) => LABELS.includes(w.label));
  assert.deepEqual(windows.map((w) => w.label).sort(), LABELS.slice().sort());
  for (const w of windows) {
    assert.ok(fs.existsSync(path.join(WEB, w.page)), w.label + ': ' + w.page + ' does not exist');
    const html = readWeb(w.page);
    const loads = [...html.matchAll(/(?:src|href)="([^"#:]+)"/g)].map((m) => m[1]);
    assert.ok(loads.length > 2, w.page);
    // Fonts are staged by the build from their packages.
    for (const file of loads.filter((f) => !f.startsWith('fonts/'))) {
      assert.ok(fs.existsSync(path.join(WEB, file)), w.page + ' loads ' + file);
    }
  }
});
