#!/usr/bin/env python3
"""Opens each fixture page and its converted output in headless Chromium (or
Firefox, --browser firefox) and checks that the browser shows the same
document from both, and that their forms send, and the images they load
request, the same bytes.

For each page in pages/ the runner builds the input bytes (see cases.py),
converts them with zererod-convert, checks the output's bytes (declaration
where every browser looks for it, a second conversion changes nothing,
--strict refuses the page exactly when some part may differ), then
loads every input and output at once in one Chromium run through a local web
server and compares what harness.html reads from each document: character
set, title, elements, attribute values (a URL's as the URL the browser makes
of it), form values, text (including what the page's scripts and styles wrote
into it) and comments.

Inputs are served as UTF-8 (the page as its author meant it); outputs are
served with no character set, so the browser must find the page's own
declaration.

Exit status: 0 all equal, 1 a difference, 2 the test could not run.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import cases  # noqa: E402
import encoding_sniffing  # noqa: E402

CHROMIUM_FLAGS = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--disable-popup-blocking', '--mute-audio', '--enable-logging=stderr', '--v=0',
]
MAX_SHOWN = 25  # differences printed per page


class SetupError(Exception):
    pass


BROWSER_NAMES = {
    'chromium': ['chromium', 'chromium-browser', 'google-chrome'],
    'firefox': ['firefox-esr', 'firefox'],
}

# Firefox's profile: no first-run pages, updates or reports, and windows a
# page opens (the harness opens pages that declare nothing so) let through.
FIREFOX_PREFERENCES = {
    'dom.disable_open_during_load': False,
    'browser.shell.checkDefaultBrowser': False,
    'browser.startup.homepage_override.mstone': 'ignore',
    'datareporting.policy.dataSubmissionEnabled': False,
    'toolkit.telemetry.reportingpolicy.firstRun': False,
    'app.update.auto': False,
    'app.normandy.enabled': False,
    'browser.aboutwelcome.enabled': False,
    'network.captive-portal-service.enabled': False,
    'network.connectivity-service.enabled': False,
    'extensions.autoDisableScopes': 15,
}


def find_browser(kind, explicit):
    for name in [explicit] if explicit else BROWSER_NAMES[kind]:
        path = shutil.which(name)
        if path:
            return path
    raise SetupError(f'{kind} not found; install it with: scripts/install-deps.sh browser')


def browser_command(kind, program, profile, url):
    if kind == 'firefox':
        with open(Path(profile) / 'user.js', 'w') as prefs:
            for name, value in FIREFOX_PREFERENCES.items():
                prefs.write(f'user_pref({json.dumps(name)}, {json.dumps(value)});\n')
        return [program, '--headless', '--no-remote', '--profile', profile, url]
    return [program, *CHROMIUM_FLAGS, f'--user-data-dir={profile}', url]


def run_converter(converter, options, source, target):
    run = subprocess.run([converter, *options, str(source), '-o', str(target)],
                         capture_output=True, timeout=60)
    return run.returncode, run.stderr.decode('utf-8', 'replace').strip()


class Page:
    def __init__(self, case, work):
        self.case = case
        self.name = case.name
        self.input = work / 'in' / case.file_name
        self.output = work / 'out' / case.file_name
        self.failures = []
        self.converted = False

    def fail(self, what, expected=None, got=None):
        if expected is None and got is None:
            self.failures.append(what)
        else:
            self.failures.append(f'{what}\n      expected {show(expected)}\n      got      {show(got)}')


def show(value):
    """A value with the characters that do not show for themselves spelled out."""
    if not isinstance(value, str):
        return repr(value)
    out = []
    for ch in value:
        if ch == ' ' or unicodedata.category(ch)[0] not in 'CZ':
            out.append(ch)
        else:
            out.append(f'<U+{ord(ch):04X}>')
    text = ''.join(out)
    return f"'{text}'" if len(text) <= 300 else f"'{text[:300]}…' ({len(value)} characters)"


def prepare(pages, converter, mode):
    """Writes each input and its output; checks the output's bytes."""
    for page in pages:
        page.input.parent.mkdir(parents=True, exist_ok=True)
        page.output.parent.mkdir(parents=True, exist_ok=True)
        page.input.write_bytes(page.case.input_bytes())
        if mode == 'identity':
            shutil.copyfile(page.input, page.output)
            page.converted = True
            continue
        options = ('--web',) if mode == 'web' else ()
        status, messages = run_converter(converter, options, page.input, page.output)
        if status != 0:
            page.fail(f'zererod-convert exited with status {status}: {messages}')
            continue
        page.converted = True
        if mode != 'web':
            continue
        produced = page.output.read_bytes()
        original = page.input.read_bytes()
        if page.case.unchanged and not messages:
            page.fail('a page already in Thai code is copied with a message saying so; there was none')
        if page.case.unchanged and produced != original:
            at = next((i for i, (a, b) in enumerate(zip(original, produced)) if a != b),
                      min(len(original), len(produced)))
            page.fail(f'a page already in Thai code must be copied unchanged; the first difference is at '
                      f'byte {at}', original[max(0, at - 8):at + 8], produced[max(0, at - 8):at + 8])
        found = encoding_sniffing.sniff(produced)
        if found != 'windows-874' and not page.case.declared_late:
            page.fail('the character set every browser finds in the output (BOM, first '
                      f'{encoding_sniffing.PRESCAN_BYTES} bytes, XML declaration)', 'windows-874', found)
        check_strict(page, converter, produced)
        again = page.output.with_name(page.output.name + '.again')
        status, messages = run_converter(converter, options, page.output, again)
        if status != 0:
            page.fail(f'converting the output again: zererod-convert exited with status {status}: {messages}')
        elif again.read_bytes() != produced:
            page.fail('converting the output again changed it')
        again.unlink(missing_ok=True)


def check_strict(page, converter, produced):
    """--strict refuses exactly the pages that lose something in the browser:
    the parts a page may show differently are what the converter must admit."""
    strict = page.output.with_name(page.output.name + '.strict')
    status, messages = run_converter(converter, ('--web', '--strict'), page.input, strict)
    if page.case.may_differ_patterns and page.case.admitted:
        if status != 1 or strict.exists():
            page.fail(f'--strict: this page holds characters no escape keeps; expected exit status 1 and '
                      f'no output, got status {status}{" and an output" if strict.exists() else ""}: {messages}')
    elif status != 0:
        page.fail(f'--strict refused a page the browser shows unchanged (status {status}): {messages}')
    elif strict.read_bytes() != produced:
        page.fail('--strict wrote another output than the conversion without it')
    strict.unlink(missing_ok=True)


def normalized_body(content_type, body):
    """A submitted body with its multipart boundary, which differs from one
    submission to the next, replaced by a fixed one."""
    marker = 'boundary='
    if content_type and marker in content_type:
        boundary = content_type.split(marker, 1)[1].strip().encode()
        return body.replace(boundary, b'BOUNDARY')
    return body


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, pages, outputs_declare_charset):
        self.result = None
        # What forms sent, by the page that sent them: (method, path and
        # query, content type, body) in the order of their paths.
        self.submissions = {}
        self.lock = threading.Lock()
        self.result_ready = threading.Event()
        self.files = {'/harness.html': (HERE / 'harness.html', 'text/html; charset=utf-8')}
        # Scripts and style sheets the pages load, served with no charset:
        # each is read in the encoding its page gives it.
        types = {'.js': 'text/javascript', '.css': 'text/css'}
        for asset in sorted((HERE / 'assets').iterdir()):
            self.files[f'/assets/{asset.name}'] = (asset, types[asset.suffix])
        listing = []
        for page in pages:
            # Inputs are read as UTF-8 unless they declare their own code.
            in_type = 'text/html' if page.case.input_charset != 'UTF-8' else 'text/html; charset=utf-8'
            out_type = 'text/html' if outputs_declare_charset else in_type
            if page.converted:
                self.files[f'/in/{page.case.file_name}'] = (page.input, in_type)
                self.files[f'/out/{page.case.file_name}'] = (page.output, out_type)
                alone = 'alone:' if page.case.declared_late else ''
                listing += [f'{alone}/in/{page.case.file_name}', f'{alone}/out/{page.case.file_name}']
        self.listing = json.dumps(listing).encode()
        super().__init__(('127.0.0.1', 0), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    def record(self, body, path=None):
        content_type = self.headers.get('Content-Type')
        page = urllib.parse.urlsplit(self.headers.get('Referer', '')).path
        kind = (content_type or '').split(';')[0]
        sent = (self.command, path or self.path, kind, normalized_body(content_type, body))
        with self.server.lock:
            requests = self.server.submissions.setdefault(page, [])
            # An image may be asked for twice (a busy Firefox did so for
            # some): what counts is the bytes of each request.
            if path is None or sent not in requests:
                requests.append(sent)
        self.reply(204, None, b'')

    def do_GET(self):
        if self.path.startswith('/submit/'):
            self.record(b'')
        elif self.path.startswith(('/in/load/', '/out/load/')):
            # What a page requests as it loads (an image), kept beside what
            # its forms send and compared the same way. Pages name these
            # relative to their own folder: Firefox gives two pages that
            # load the same image at once one request.
            self.record(b'', self.path[self.path.index('/load/'):])
        elif self.path == '/submitted':
            with self.server.lock:
                count = sum(1 for sent in self.server.submissions.values() for s in sent
                            if s[1].startswith('/submit/'))
            self.reply(200, 'application/json', str(count).encode())
        elif self.path == '/pages.json':
            self.reply(200, 'application/json', self.server.listing)
        elif self.path in self.server.files:
            path, content_type = self.server.files[self.path]
            self.reply(200, content_type, path.read_bytes())
        else:
            self.reply(404, 'text/plain', b'not found')

    def do_POST(self):
        length = int(self.headers.get('Content-Length', 0))
        body = self.rfile.read(length)
        if self.path.startswith('/submit/'):
            self.record(body)
            return
        self.reply(204, None, b'')
        if self.path == '/result':
            self.server.result = json.loads(body)
            self.server.result_ready.set()

    def reply(self, status, content_type, body):
        self.send_response(status)
        if content_type:
            self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except ProcessLookupError:
        pass  # nothing left of it


def stop(browser):
    """Ends the browser and the helper processes it started, which share its
    session (and so its process group)."""
    signal_group(browser, signal.SIGTERM)
    try:
        browser.wait(10)
    except subprocess.TimeoutExpired:
        signal_group(browser, signal.SIGKILL)
        browser.wait()


def run_browser(kind, program, server, work, timeout):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    url = f'http://127.0.0.1:{server.server_address[1]}/harness.html'
    profile = tempfile.mkdtemp(prefix=f'{kind}-', dir=work)
    log_path = work / f'{kind}.log'
    with open(log_path, 'wb') as log:
        browser = subprocess.Popen(browser_command(kind, program, profile, url),
                                   stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        deadline = time.monotonic() + timeout
        try:
            # Until the harness reports, the browser ends, or time is up.
            while not (finished := server.result_ready.wait(0.1)):
                if browser.poll() is not None or time.monotonic() > deadline:
                    break
        finally:
            stop(browser)
            server.shutdown()
            shutil.rmtree(profile, ignore_errors=True)
    log = log_path.read_text('utf-8', 'replace')
    if not finished:
        status = browser.returncode
        raise SetupError(f'{kind} gave no result (exit status {status}, time limit {timeout} s); '
                         f'its log ends:\n{log[-3000:]}')
    return server.result, server.submissions, log


def compare(page, input_view, output_view, expected_output_charset):
    case = page.case
    for which, view in (('input', input_view), ('output', output_view)):
        if view is None or 'error' in view:
            page.fail(f'the harness could not read the {which}: {view and view["error"]}')
            return
    if input_view['charset'] != case.input_charset:
        page.fail('the browser read the input in', case.input_charset, input_view['charset'])
    if output_view['charset'] != expected_output_charset:
        page.fail('the browser read the output in', expected_output_charset, output_view['charset'])
    if expected_output_charset == 'windows-874':
        for declaration in output_view['declarations']:
            named = (encoding_sniffing.encoding_of_label(declaration['charset']) if 'charset' in declaration
                     else encoding_sniffing.charset_in_content(declaration['content'] or ''))
            if named != 'windows-874':
                page.fail(f'a declaration in the output names another code: {declaration}')
    if input_view['mode'] != output_view['mode']:
        page.fail('the layout mode (quirks or standards)', input_view['mode'], output_view['mode'])
    if input_view['title'] != output_view['title']:
        page.fail('title', input_view['title'], output_view['title'])
    expected = dict(input_view['items'])
    got = dict(output_view['items'])
    # A form that names no encoding is given UTF-8, so that it sends what it
    # sent from the original (compared below), and so are a script and a style
    # sheet the page loads: the differences meant.
    for key in [k for k in got if k not in expected]:
        meant = (('>form' in key and key.endswith('@accept-charset')) or
                 (('>script' in key or '>link' in key) and key.endswith('@charset')))
        if meant and got[key] == 'utf-8':
            del got[key]
    for key in list(expected) + [k for k in got if k not in expected]:
        if case.may_differ(key):
            continue
        if key not in got:
            page.fail(f'{key}: missing from the output (input has {show(expected[key])})')
        elif key not in expected:
            page.fail(f'{key}: only in the output ({show(got[key])})')
        elif expected[key] != got[key]:
            page.fail(key, expected[key], got[key])
    if not input_view['items']:
        page.fail('the harness read nothing from the input')


def compare_submissions(page, submissions):
    """What the output's forms sent, against what the original's sent."""
    sent = {side: sorted(submissions.get(f'/{side}/{page.case.file_name}', []), key=lambda s: s[1])
            for side in ('in', 'out')}
    if len(sent['in']) != len(sent['out']):
        page.fail('requests made (forms submitted, images loaded)', len(sent['in']), len(sent['out']))
        return
    for before, after in zip(sent['in'], sent['out']):
        if before != after:
            page.fail(f'request {before[0]} {before[1].split("?")[0]}', repr(before), repr(after))


def console_errors(log, file_name):
    return [line.strip() for line in log.splitlines()
            if 'CONSOLE' in line and f'/{file_name}' in line and 'Uncaught' in line]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--converter', help='the zererod-convert program')
    parser.add_argument('--mode', choices=['web', 'classic', 'identity'], default='web',
                        help='web: zererod-convert --web (the test); identity: each page against '
                             'itself, classic: against the classic conversion (checks of this harness)')
    parser.add_argument('--browser', choices=sorted(BROWSER_NAMES), default='chromium',
                        help='the browser engine to judge with')
    parser.add_argument('--program', '--chromium', help='the browser program (default: found on the PATH)')
    parser.add_argument('--work', help='folder for inputs, outputs and the browser log (default: a temporary one)')
    parser.add_argument('--only', action='append', default=[], help='run only the named pages')
    parser.add_argument('--timeout', type=float, default=60)
    args = parser.parse_args()

    try:
        program = find_browser(args.browser, args.program)
        if args.mode != 'identity' and not (args.converter and os.access(args.converter, os.X_OK)):
            raise SetupError(f'no converter program: {args.converter!r}')
        work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix='zererod-browser-'))
        shutil.rmtree(work / 'in', ignore_errors=True)
        shutil.rmtree(work / 'out', ignore_errors=True)
        work.mkdir(parents=True, exist_ok=True)
        selected = [c for c in cases.load(HERE / 'pages') if not args.only or c.name in args.only]
        if not selected:
            raise SetupError('no pages to test')
        pages = [Page(c, work) for c in selected]
        prepare(pages, args.converter, args.mode)
        # A page compared with itself is served the same way both times.
        server = Server(pages, outputs_declare_charset=args.mode != 'identity')
        started = time.monotonic()
        views, submissions, log = run_browser(args.browser, program, server, work, args.timeout)
        seconds = time.monotonic() - started
        (work / 'views.json').write_text(json.dumps(views, ensure_ascii=False, indent=1), 'utf-8')
    except SetupError as error:
        print(f'browser test could not run: {error}', file=sys.stderr)
        return 2

    expected_charset = {'web': 'windows-874', 'classic': 'windows-874'}
    for page in (p for p in pages if p.converted):
        output_charset = page.case.input_charset if args.mode == 'identity' else expected_charset[args.mode]
        alone = 'alone:' if page.case.declared_late else ''
        compare(page, views.get(f'{alone}/in/{page.case.file_name}'),
                views.get(f'{alone}/out/{page.case.file_name}'), output_charset)
        compare_submissions(page, submissions)
        if page.failures:
            page.failures[:0] = [f'browser console: {line}' for line in console_errors(log, page.case.file_name)]

    if args.mode == 'classic':
        # The classic conversion must show up as different content (not only
        # as another character set) on the pages that show why the web mode
        # exists, or this harness sees nothing.
        def content_differences(page):
            return [f for f in page.failures if not f.startswith('the browser read')]
        unseen = [p.name for p in pages if p.case.classic_differs and not content_differences(p)]
        print(f'classic conversion: {sum(bool(content_differences(p)) for p in pages)} of {len(pages)} pages '
              f'differ in content in the browser ({seconds:.1f} s in the browser)')
        for page in pages:
            if page.case.classic_differs and content_differences(page):
                print(f'  {page.name}, first of {len(content_differences(page))}: {content_differences(page)[0]}')
        for name in unseen:
            print(f'FAIL {name}: the classic conversion is garbled here, yet the harness saw no difference')
        return 1 if unseen else 0

    failed = [p for p in pages if p.failures]
    for page in pages:
        print(f'{"FAIL" if page.failures else "ok  "} {page.name}')
        for failure in page.failures[:MAX_SHOWN]:
            print(f'    {failure}')
        if len(page.failures) > MAX_SHOWN:
            print(f'    … and {len(page.failures) - MAX_SHOWN} more differences')
    print(f'{len(pages) - len(failed)} of {len(pages)} pages equal in the browser '
          f'({seconds:.1f} s in the browser); work folder {work}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
