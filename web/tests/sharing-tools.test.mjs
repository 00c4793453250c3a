// Sharing, phones, subtitles, file captions and the caption sample.

import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import test from 'node:test';

import {captionsPage, ev, flush} from './support/captions-page.mjs';

const require = createRequire(import.meta.url);
const CP = require('../captions/caption-preview.js');
const FC = require('../pages/index/file-captions.js');
const PH = require('../pages/index/phones.js');
const SB = require('../pages/index/subtitles.js');
const en = require('../i18n/en.json');

test('the sample\'s languages and shape follow the settings', () => {
  const cases = [
    [{meeting_pair: 'ko-en'}, 'en', 'ko'], [{meeting_pair: 'ja-en'}, 'ja', 'en'], [{}, 'en', 'ko'],
    [{profile: 'talk', talk_language: 'ko', meeting_pair: 'en-ja'}, 'ko', 'en'], [{profile: 'talk', meeting_pair: 'ja-en'}, 'en', 'ko'],
    [{profile: 'viewing', viewing_language: 'ko', viewing_captions: 'ja'}, 'ko', 'ja'],
    [{profile: 'viewing', viewing_language: 'ko', viewing_captions: 'ko'}, 'ko', 'en'],
    [{profile: 'viewing', viewing_language: 'es'}, 'es', 'en'], [{profile: 'viewing', viewing_language: 'auto'}, 'en', 'ko'],
  ];
  for (const [s, source, target] of cases) assert.deepEqual(CP.samplePair(s), {source, target}, JSON.stringify(s));
  const sample = CP.sampleFor({meeting_pair: 'en-es'});
  assert.equal(sample.cur, CP.MEETING.es[1]);
  assert.equal(sample.source, CP.MEETING.en[1]);
  const same = CP.sampleFor({caption_language: 'same', meeting_language: 'ko'});
  assert.equal(same.same, true);
  assert.equal(same.cur, same.source);
  const shapes = [[{profile: 'viewing'}, 'band'], [{mode: 'room', room_view: true}, 'room'],
    [{profile: 'talk', mode: 'room', room_view: true}, 'float'], [{caption_mini: true}, 'mini'],
    [{caption_position: 'top'}, 'top'], [{}, 'float']];
  for (const [s, want] of shapes) assert.equal(CP.previewShape(s), want);
  assert.equal(CP.showsPreview({page: 'captions'}, {}), true);
  assert.equal(CP.showsPreview({page: 'captions', search: true}, {}), false);
  assert.equal(CP.showsPreview({page: 'captions'}, {mobile: true}), false);
});

test('file spans, progress and errors', () => {
  const t = (k, v) => k + JSON.stringify(v || {});
  assert.equal(FC.fileSpan(59.6, t), 'captions.file.minutes{"count":1}');
  assert.equal(FC.fileSpan(3600, t), 'captions.file.hours{"h":1,"m":0}');
  assert.equal(FC.fileSpan(30, t), 'captions.file.seconds{"count":30}');
  assert.equal(FC.filePercent(150, 100), 100);
  assert.equal(FC.filePercent(33.9, 100), 33);
  assert.equal(FC.filePercent(5, 0), 0);
  assert.equal(FC.fileError('no-audio'), 'captions.file.no_audio');
  assert.equal(FC.fileError('disk-full'), 'captions.subtitles.disk_full');
  assert.equal(FC.fileError('weird'), 'captions.file.failed');
  assert.equal(SB.subtitlesError('no-session'), 'captions.subtitles.no_session');
  assert.equal(PH.sessionDropped({on: true, session: 4}, 5), true);
  assert.equal(PH.sessionDropped({on: true, session: 6}, 5), false);
  assert.equal(PH.sessionDropped({on: true, session: 1}, null), false);
  const labels = PH.shareLabels((k) => k, 'en', true);
  assert.equal(labels.title, 'captions.talk.listener.title');
  assert.equal(labels.confirmation.consent, 'confirmation.consent');
  assert.equal(labels.made, 'captions.made.voice');
});

test('sharing: two networks offer a choice, one sends no address; a late event is dropped', async () => {
  for (const [nets, address] of [[[{ip: '192.168.1.5', interface: 'wlan0', chosen: true},
    {ip: '10.0.0.7', interface: 'eth0'}], '192.168.1.5'], [[{ip: '192.168.1.5', interface: 'wlan0'}], null]]) {
    const p = await captionsPage({answers: {nearby_networks: nets,
      nearby_start: {on: true, session: 5, viewers: 0, url: 'https://x', qr: '<svg><script>x</script></svg>'}}});
    p.engine(ev.state('listening', {languages: {source: 'en', target: 'ko'}}));
    await flush();
    p.$('share-tool').hidden = false;
    p.$('share-tool').click();
    await flush();
    assert.equal(!!p.$('sharing').querySelector('select.address'), nets.length >= 2);
    p.$('sharing').querySelector('.start').click();
    await flush();
    assert.equal(p.commands('nearby_start')[0].args.address, address);
    assert.equal(p.$('sharing-pill').hidden, false);
    assert.equal(p.$('sharing').querySelector('script'), null, 'the code is a picture');
    p.emit('nearby', {on: false, session: 5});
    await flush();
    assert.equal(p.$('sharing-pill').hidden, true);
    assert.equal(p.text('state'), en.captions.nearby.ended);
    p.emit('nearby', {on: true, session: 4, viewers: 3});
    await flush();
    assert.equal(p.$('sharing-pill').hidden, true, 'an older session stays off');
    p.close();
  }
});

test('phones and a talk send the page words of every interface language as a list of sets', async () => {
  for (const [kind, tool, card, settings] of [['phones', 'phones-tool', 'phones', {}],
    ['nearby', 'share-tool', 'sharing', {profile: 'talk'}]]) {
    const p = await captionsPage({settings, answers: {nearby_networks: [],
      phones_start: {on: true, session: 1, phones: [], max: 8, url: 'https://x', qr: '<svg></svg>'},
      nearby_start: {on: true, session: 1, viewers: 0, max: 50, url: 'http://x', qr: '<svg></svg>'}}});
    p.engine(ev.state('listening', {languages: {source: 'en', target: 'ko'}}));
    await flush();
    p.$(tool).hidden = false;
    p.$(tool).click();
    await flush();
    p.$(card).querySelector('.start').click();
    await flush();
    const sent = p.commands(kind + '_start');
    assert.equal(sent.length, 1, kind);
    const packs = sent[0].args.labels.packs;
    assert.ok(Array.isArray(packs), kind);
    assert.deepEqual(packs.map((l) => l.lang).sort(), ['en', 'es', 'ja', 'ko', 'zh'], kind);
    const english = packs.find((l) => l.lang === 'en');
    assert.equal(english.title, kind === 'phones' ? en.captions.phones.page.title : en.captions.talk.listener.title);
    p.close();
  }
});
