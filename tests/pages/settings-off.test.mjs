// pages/settings-off.js in a bare script context: what the settings page is
// told is off, for every shape of the record it may get.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../pages/settings-off.js', import.meta.url), 'utf8');

function load() {
  const context = vm.createContext({});
  vm.runInContext(source, context, { filename: 'settings-off.js' });
  return context.CorvanthSettingsOff;
}

test('turnedOff: the banner\'s state for each record', () => {
  const { turnedOff } = load();
  const cases = [
    ['nothing off', { paused: false, excludedApps: [] }, [], null],
    ['paused only', { paused: true, excludedApps: [] }, [], { paused: true, apps: [], appsTitle: '' }],
    ['one program', { paused: false, excludedApps: ['notepad'] }, ['Notepad'],
      { paused: false, apps: [{ program: 'notepad', name: 'Notepad' }], appsTitle: 'Corvanth is off in one app:' }],
    ['two, paused too', { paused: true, excludedApps: ['notepad', 'winword'] }, ['Notepad', 'Word'],
      { paused: true, apps: [{ program: 'notepad', name: 'Notepad' }, { program: 'winword', name: 'Word' }], appsTitle: 'Corvanth is off in 2 apps:' }],
    ['names missing, empty or not text fall back to the program', { paused: false, excludedApps: ['a', 'b', 'c'] }, ['', null],
      { paused: false, apps: [{ program: 'a', name: 'a' }, { program: 'b', name: 'b' }, { program: 'c', name: 'c' }], appsTitle: 'Corvanth is off in 3 apps:' }],
    ['no names list at all', { paused: false, excludedApps: ['spotify'] }, undefined,
      { paused: false, apps: [{ program: 'spotify', name: 'spotify' }], appsTitle: 'Corvanth is off in one app:' }],
    ['paused must be exactly true', { paused: 'yes', excludedApps: [] }, [], null],
    ['entries that are not text are left out', { paused: false, excludedApps: [7, 'notepad', null] }, ['Notepad'],
      { paused: false, apps: [{ program: 'notepad', name: 'Notepad' }], appsTitle: 'Corvanth is off in one app:' }],
    ['no list', { paused: false, excludedApps: 'notepad' }, [], null],
    ['no record', null, [], null],
  ];
  for (const [name, settings, names, expected] of cases) {
    assert.deepEqual(JSON.parse(JSON.stringify(turnedOff(settings, names))), expected, name);
  }
});

test('the global is frozen and defined once', () => {
  const context = vm.createContext({});
  vm.runInContext(source, context);
  const first = context.CorvanthSettingsOff;
  vm.runInContext(source, context);
  assert.equal(context.CorvanthSettingsOff, first);
  assert.ok(Object.isFrozen(first));
});
