#!/usr/bin/env python3
"""The viewer's page in a real browser: Debian's headless Chromium, driven
through the DevTools protocol over a pipe (--remote-debugging-pipe: no
port, no websocket), from the standard library alone.

Starts `dat-tool serve` on the bundled samples, loads the page and checks
what a person would see: the first entries of the table (in list's order),
a texture that decodes, a sound whose length is known, a landblock whose
heightmap is drawn, a copied link that reopens its entry, and the world
map, where a click opens the landblock under it. With
--screenshot it writes the picture of the viewer that the README shows.

  viewer_page_test.py --tool build/dev/apps/dat-tool/dat-tool --samples samples [--screenshot viewer.png]
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 30


class DevTools:
    """One browser, its messages NUL-separated JSON over two pipes."""

    def __init__(self, chromium, profile):
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        flags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--user-data-dir=' + profile, '--remote-debugging-pipe', '--window-size=1400,860',
                 '--autoplay-policy=no-user-gesture-required', 'about:blank']
        # The protocol's pipes are the browser's descriptors 3 (in) and 4 (out).
        self.process = subprocess.Popen(
            ['sh', '-c', 'exec "$@" 3<&"$R" 4>&"$W"', 'sh', chromium] + flags,
            env=dict(os.environ, R=str(to_browser_read), W=str(from_browser_write)),
            pass_fds=(to_browser_read, from_browser_write),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b''
        self._next_id = 0
        self.session = None

    def call(self, method, params=None, session=True):
        self._next_id += 1
        message = {'id': self._next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            message['sessionId'] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b'\0')
        while True:
            answer = self._read()
            if answer.get('id') != self._next_id:
                continue  # an event
            if 'error' in answer:
                raise RuntimeError(f'{method}: {answer["error"]}')
            return answer.get('result', {})

    def _read(self):
        while b'\0' not in self._buffer:
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError('the browser closed its pipe')
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b'\0', 1)
        return json.loads(message)

    def open_page(self):
        target = self.call('Target.createTarget', {'url': 'about:blank'}, session=False)['targetId']
        self.session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True},
                                 session=False)['sessionId']
        self.call('Emulation.setDeviceMetricsOverride',
                  {'width': 1400, 'height': 860, 'deviceScaleFactor': 1, 'mobile': False})

    def navigate(self, url):
        self.call('Page.navigate', {'url': url})

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate',
                           {'expression': expression, 'returnByValue': True, 'awaitPromise': True})
        if 'exceptionDetails' in result:
            return None
        return result['result'].get('value')

    def wait_for(self, what, expression):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f'{what}: not seen within {WAIT_SECONDS} s ({expression})')

    def screenshot(self, path):
        data = self.call('Page.captureScreenshot', {'format': 'png'})['data']
        with open(path, 'wb') as out:
            out.write(base64.b64decode(data))

    def close(self):
        try:
            self.call('Browser.close', session=False)
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()
            self.process.wait()


class Viewer:
    """`dat-tool serve --port 0` and the address it prints."""

    def __init__(self, tool, containers):
        self.process = subprocess.Popen([tool, 'serve', '--port', '0'] + containers,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        match = re.fullmatch(r'listening on (http://127\.0\.0\.1:\d+/)\n', line)
        if not match:
            raise AssertionError(f'dat-tool serve printed {line!r}; stderr: {self.process.stderr.read()!r}')
        self.url = match.group(1)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=30)


def listed_ids(tool, container):
    out = subprocess.run([tool, 'list', container], check=True, capture_output=True, text=True).stdout
    return [line.split()[0].split(':')[-1] for line in out.splitlines()]


# Whether every pixel of the heightmap is painted and not all alike.
HEIGHTMAP_DRAWN = """(() => {
  const canvas = document.querySelector('#details canvas.heightmap');
  if (!canvas || canvas.width === 0) return false;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const colours = new Set();
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] !== 255) return false;
    colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
  }
  return colours.size > 10;
})()"""


def run(args):
    portal, cell, archive, world = (os.path.join(args.samples, name)
                                    for name in ('portal.dat', 'cell.dat', 'portal.zra', 'cell_world.dat'))
    first_ids = listed_ids(args.tool, portal)[:5]
    viewer = Viewer(args.tool, [portal, cell, archive, world])
    profile = tempfile.mkdtemp(prefix='viewer-test-')
    browser = DevTools(args.chromium, profile)
    checks = 0
    try:
        browser.open_page()
        browser.navigate(viewer.url)

        shown = browser.wait_for('the first entries', """(() => {
          const rows = [...document.querySelectorAll('#entry-rows .row[data-key]')];
          return rows.length >= 5 && rows.slice(0, 5).map((row) => row.querySelector('.id').textContent);
        })()""")
        assert shown == first_ids, f'the table starts with {shown}, list with {first_ids}'
        checks += 1

        browser.evaluate("""document.querySelector('#entry-rows .row[data-key="06000001"]').click()""")
        width = browser.wait_for('a decoded texture', """(() => {
          const image = document.querySelector('#details img.texture');
          return image && image.complete && image.naturalWidth;
        })()""")
        assert width == 16, f'the texture is {width} pixels wide'
        hash_ = browser.evaluate('location.hash')
        assert hash_ == '#c=0&e=06000001', f'the address does not name the texture: {hash_}'
        checks += 1

        browser.evaluate("""document.querySelector('#entry-rows .row[data-key="0A000001"]').click()""")
        duration = browser.wait_for('a sound of known length', """(() => {
          const audio = document.querySelector('#details audio');
          return audio && Number.isFinite(audio.duration) && audio.duration > 0 && audio.duration;
        })()""")
        # 4,000 bytes of 16-bit mono samples at 22,050 Hz.
        assert abs(duration - 2000 / 22050) < 0.01, f'the sound lasts {duration} s'
        checks += 1

        browser.evaluate("location.hash = '#c=1&e=A9B4FFFF'")
        browser.wait_for('a drawn heightmap', HEIGHTMAP_DRAWN)
        checks += 1
        if args.screenshot:
            browser.wait_for('the cell entries', """document.querySelectorAll('#entry-rows .row[data-key]').length > 0""")
            browser.screenshot(args.screenshot)

        # A link copied from the address bar, opened in a fresh page.
        browser.navigate('about:blank')
        browser.navigate(viewer.url + '#c=2&e=' + 'eor%2Fportal%3A0E000101')
        name = browser.wait_for('the linked weenie', """(() => {
          const title = document.querySelector('#details .preview h3');
          return title && title.textContent;
        })()""")
        assert name == 'Lantern Keeper', f'the link opened {name!r}'
        picked = browser.evaluate("document.querySelector('#container').value")
        assert picked == '2', f'the link chose container {picked}'
        checks += 1

        # The map of the sample world; a click on the middle of landblock
        # 6468FFFF (grid column 8·0x64 + 4, row 8·0x68 + 4) opens it.
        browser.navigate('about:blank')
        browser.navigate(viewer.url + '#c=3&v=map')
        width = browser.wait_for('a decoded map', """(() => {
          const image = document.querySelector('#map-image');
          return image && image.complete && image.naturalWidth;
        })()""")
        assert width == 2041, f'the map is {width} pixels wide'
        point = browser.evaluate("""(() => {
          const image = document.querySelector('#map-image');
          const frame = document.querySelector('#map-frame');
          const scale = image.getBoundingClientRect().width / image.naturalWidth;
          const [x, y] = [(8 * 0x64 + 4.5) * scale, (2040 - (8 * 0x68 + 4) + 0.5) * scale];
          frame.scrollLeft = x - frame.clientWidth / 2;
          frame.scrollTop = y - frame.clientHeight / 2;
          const rect = image.getBoundingClientRect();
          return [rect.left + x, rect.top + y];
        })()""")
        for kind in ('mousePressed', 'mouseReleased'):
            browser.call('Input.dispatchMouseEvent',
                         {'type': kind, 'x': point[0], 'y': point[1], 'button': 'left', 'clickCount': 1})
        browser.wait_for('the clicked landblock', HEIGHTMAP_DRAWN)
        title = browser.evaluate("document.querySelector('#details .preview h3').textContent")
        assert title == 'Landblock 6468FFFF', f'the click opened {title!r}'
        hash_ = browser.evaluate('location.hash')
        assert hash_ == '#c=3&e=6468FFFF', f'the address does not name the landblock: {hash_}'
        checks += 1
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
        status = viewer.stop()
    assert status == 0, f'dat-tool serve ended with status {status} after SIGTERM'
    return checks


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--tool', required=True)
    parser.add_argument('--samples', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or '/usr/bin/chromium')
    parser.add_argument('--screenshot')
    args = parser.parse_args()
    try:
        checks = run(args)
    except AssertionError as failure:
        print(f'FAILED: {failure}')
        print('0 passed, 1 failed')
        return 1
    print(f'{checks} passed, 0 failed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
