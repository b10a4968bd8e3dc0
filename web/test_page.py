# SPDX-License-Identifier: MIT
"""The page in headless Chromium: files through its file inputs, archives
byte for byte against `huff a`, restored and compared, damaged archives
refused in the program's words, and nothing fetched from outside the page's
own origin, nothing logged as an error.

    HUFF_SITE=build-web/site HUFF_PROGRAM=build/huff python3 -m pytest web/test_page.py

HUFF_SCREENSHOT=path saves a picture of the table and tree for alice29.txt;
HUFF_SCREENSHOTS=folder, pictures of the layout tests, at a phone's size
(390×844) and a laptop's (1280×800).
HUFF_WEB_LARGE=MB adds a round trip of a generated file of that many MB.
"""
import functools
import http.server
import json
import os
import pathlib
import random
import shutil
import subprocess
import threading
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SITE = pathlib.Path(os.environ.get("HUFF_SITE", ROOT / "build-web" / "site")).resolve()
PROGRAM = pathlib.Path(os.environ.get("HUFF_PROGRAM", ROOT / "build" / "huff")).resolve()
CORPUS = ROOT / "tests" / "corpus"
TIMEOUT = 120


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture(scope="session")
def origin():
    handler = functools.partial(QuietHandler, directory=str(SITE))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()


@pytest.fixture(scope="session")
def downloads(tmp_path_factory):
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="session")
def browser(origin, downloads, tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,1600",
                 f"--user-data-dir={tmp_path_factory.mktemp('profile')}"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    driver.get(origin + "/")
    wait(driver, lambda: driver.find_element(By.ID, "version").text != "")
    yield driver
    driver.quit()


@pytest.fixture(autouse=True)
def clean_page(browser, origin):
    """After each test: no error logged, no request outside the origin."""
    yield
    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
    outside = []
    for entry in browser.get_log("performance"):
        m = json.loads(entry["message"])["message"]
        if m["method"] == "Network.requestWillBeSent":
            url = m["params"]["request"]["url"]
            ours = m["params"].get("documentURL", "").startswith(origin + "/")
            network = url.startswith(("http:", "https:", "ws:", "wss:", "ftp:"))
            if (ours or network) and not url.startswith((origin + "/", "blob:", "data:")):
                outside.append(url)
    assert outside == []


def wait(driver, predicate, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out; status: {driver.find_element(By.ID, 'status').text!r}")


def state(driver):
    return driver.execute_script("return document.body.dataset.state")


def open_file(driver, input_id, path):
    """Gives the page a file and waits for the outcome: its state."""
    driver.execute_script("document.body.dataset.state = 'idle'")
    driver.find_element(By.ID, input_id).send_keys(str(path))
    wait(driver, lambda: state(driver) not in ("idle", "busy"))
    return state(driver)


def press(driver, element_id):
    driver.execute_script("document.body.dataset.state = 'idle'")
    driver.find_element(By.ID, element_id).click()
    wait(driver, lambda: state(driver) not in ("idle", "busy"))
    return state(driver)


def download(driver, downloads):
    link = driver.find_element(By.ID, "download")
    name = link.get_attribute("download")
    target = downloads / name
    link.click()
    wait(driver, lambda: target.exists() and not list(downloads.glob("*.crdownload")))
    data = target.read_bytes()
    target.unlink()
    return name, data


def error_text(driver):
    e = driver.find_element(By.ID, "error")
    return e.text if e.is_displayed() else ""


def program_archive(path, tmp_path):
    out = tmp_path / (path.name + ".ref.huf")
    subprocess.run([PROGRAM, "a", path, out], check=True, capture_output=True)
    return out.read_bytes()


def program_refusal(path, tmp_path):
    """The program's words for an archive it refuses, after the file's name."""
    r = subprocess.run([PROGRAM, "d", path, tmp_path / "refused.out"], capture_output=True, text=True)
    assert r.returncode != 0
    line = r.stderr.strip().splitlines()[-1]
    prefix = f"huff: {path}: "
    assert line.startswith(prefix)
    return f"{path.name}: {line[len(prefix):]}"


def fibonacci_sample():
    """Counts 1, 1, 2, 3, 5, ...: the code of the rarest bytes is 26 bits long."""
    out = bytearray()
    a, b = 1, 1
    for v in range(27):
        out += bytes([v + 40]) * a
        a, b = b, a + b
    random.Random(1).shuffle(out)
    return bytes(out)


GENERATED = {
    "empty": b"",
    "one-byte": b"x",
    "one-value": b"a" * 1000,
    "all-256": bytes(range(256)) * 3 + bytes(range(0, 256, 3)),
    "long-codes": fibonacci_sample(),
    "random": random.Random(2).randbytes(300_000),
}
CORPUS_FILES = sorted(p.name for p in CORPUS.iterdir() if p.name not in ("README.md", "SHA256SUMS"))


def round_trip(browser, downloads, tmp_path, path):
    data = path.read_bytes()
    assert open_file(browser, "pick-file", path) == "done", error_text(browser)
    name, archive = download(browser, downloads)
    assert name == path.name + ".huf"
    assert archive == program_archive(path, tmp_path)
    rows = browser.find_elements(By.CSS_SELECTOR, "#rows tr")
    assert len(rows) == len(set(data))

    # The archive: its header first, then the restore.
    arc = tmp_path / name
    arc.write_bytes(archive)
    assert open_file(browser, "pick-archive", arc) == "read", error_text(browser)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#rows tr")) == len(set(data))
    assert press(browser, "restore") == "done", error_text(browser)
    restored_name, restored = download(browser, downloads)
    assert restored_name == path.name
    assert restored == data


@pytest.mark.parametrize("name", CORPUS_FILES)
def test_corpus_round_trip(browser, downloads, tmp_path, name):
    round_trip(browser, downloads, tmp_path, CORPUS / name)


@pytest.mark.parametrize("name", GENERATED)
def test_generated_round_trip(browser, downloads, tmp_path, name):
    path = tmp_path / name
    path.write_bytes(GENERATED[name])
    round_trip(browser, downloads, tmp_path, path)


@pytest.mark.skipif(not os.environ.get("HUFF_WEB_LARGE"), reason="HUFF_WEB_LARGE not set")
def test_large_round_trip(browser, downloads, tmp_path):
    mb = int(os.environ["HUFF_WEB_LARGE"])
    text = (CORPUS / "lcet10.txt").read_bytes()
    path = tmp_path / "large.txt"
    with open(path, "wb") as f:
        for _ in range(mb * 1_000_000 // len(text) + 1):
            f.write(text)
        f.truncate(mb * 1_000_000)
    round_trip(browser, downloads, tmp_path, path)


def test_table_and_tree(browser, downloads, tmp_path):
    """abracadabra: the code doc/format.md works out, in the table, sorted,
    searched, and in the tree."""
    path = tmp_path / "abra.txt"
    path.write_bytes(b"abracadabra")
    assert open_file(browser, "pick-file", path) == "done"

    def table():
        return [[c.text for c in r.find_elements(By.CSS_SELECTOR, "th, td")]
                for r in browser.find_elements(By.CSS_SELECTOR, "#rows tr")]

    assert table() == [
        ["61 a", "5", "45.455 %", "1", "1"],
        ["62 b", "2", "18.182 %", "2", "01"],
        ["63 c", "1", "9.091 %", "4", "0010"],
        ["64 d", "1", "9.091 %", "4", "0011"],
        ["72 r", "2", "18.182 %", "3", "000"],
    ]
    browser.find_element(By.CSS_SELECTOR, "button[data-key=code]").click()
    assert [r[4] for r in table()] == ["000", "0010", "0011", "01", "1"]
    browser.find_element(By.CSS_SELECTOR, "button[data-key=count]").send_keys(Keys.ENTER)
    assert [r[0] for r in table()] == ["61 a", "62 b", "72 r", "63 c", "64 d"]
    header = browser.find_element(By.CSS_SELECTOR, "th:has(button[data-key=count])")
    assert header.get_attribute("aria-sort") == "descending"
    search = browser.find_element(By.ID, "search")
    for query, expected in (("0x72", ["72 r"]), ("001", ["63 c", "64 d"]), ("a", ["61 a"]), ("100", ["64 d"]), ("1111", [])):
        search.clear()
        search.send_keys(query)
        assert [r[0] for r in table()] == expected, query
    search.clear()
    search.send_keys(" ")
    search.clear()
    browser.execute_script("document.getElementById('search').dispatchEvent(new Event('input'))")

    summary = browser.find_element(By.ID, "summary").text
    assert "2.0404 bits a byte" in summary  # entropy of abracadabra
    assert "2.0909 bits a byte on average" in summary  # 23 bits / 11 bytes

    # The tree: five leaves; keyboard from the root folds its '0' branch.
    assert len(browser.find_elements(By.CSS_SELECTOR, "#tree .leaf")) == 5
    root = browser.find_element(By.CSS_SELECTOR, "#tree .node[tabindex='0']")
    root.send_keys(Keys.ARROW_RIGHT)
    focused = browser.switch_to.active_element
    assert "branch 0," in focused.get_attribute("aria-label")
    focused.send_keys(Keys.ENTER)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#tree .leaf")) == 1
    folded = browser.find_element(By.CSS_SELECTOR, "#tree .folded")
    assert folded.get_attribute("aria-expanded") == "false"
    browser.find_element(By.ID, "expand-all").click()
    assert len(browser.find_elements(By.CSS_SELECTOR, "#tree .leaf")) == 5

    # A leaf pointed at: its row marked in the table and told under the tree.
    leaf = browser.find_element(By.CSS_SELECTOR, "#tree .leaf[aria-label^='leaf 72']")
    ActionChains(browser).move_to_element(leaf).perform()
    assert browser.find_element(By.CSS_SELECTOR, "#rows tr.hover").get_attribute("data-v") == "114"
    assert browser.find_element(By.ID, "leaf").text == "Byte 72 (r): 2 times, 18.182 %; code 000, 3 bits."

    # A row chosen marks its entry in the header's bytes: r, 3, "000".
    browser.find_element(By.CSS_SELECTOR, "#rows tr[data-v='114']").click()
    marked = browser.find_elements(By.CSS_SELECTOR, "#hex .bytes .sel")
    assert [m.text for m in marked] == ["72", "03", "30", "30", "30"]
    assert "code 000, 3 bits" in browser.find_element(By.ID, "leaf").text


def test_the_summary_says_only_what_it_knows(browser, tmp_path):
    """An empty file: no figure of nothing (no "—", no MB/s); the download's
    size in one pair of brackets; the drop zone names the file it opened,
    where a file input would say it has none."""
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert open_file(browser, "pick-file", empty) == "done"
    summary = browser.find_element(By.ID, "summary").text
    assert "Entropy (order 0)\nnone: the file is empty" in summary
    assert "—" not in summary and "MB/s" not in summary and "bits a byte" not in summary
    assert browser.find_element(By.ID, "download").text == "Download empty.huf, 4 bytes"
    assert open_file(browser, "pick-file", CORPUS / "alice29.txt") == "done"
    assert browser.find_element(By.ID, "download").text == "Download alice29.txt.huf, 88,515 bytes (86.4 KiB)"
    assert browser.find_element(By.CSS_SELECTOR, "#drop-file .drop-last").text == "Opened: alice29.txt"
    assert browser.find_element(By.ID, "pick-file").size["width"] <= 1


def damaged_cases(tmp_path):
    alice = (CORPUS / "alice29.txt").read_bytes()[:5000]
    src = tmp_path / "alice.txt"
    src.write_bytes(alice)
    good = program_archive(src, tmp_path)
    abra_txt = tmp_path / "abra.txt"
    abra_txt.write_bytes(b"abracadabra")
    abra = program_archive(abra_txt, tmp_path)  # 23 bits of data: one padding bit
    assert abra.startswith(b"11 5a\x011b\x0201c\x040010d\x040011r\x03000")
    return {
        "not-an-archive": b"hello",
        "header-cut": good[:40],
        "data-cut": good[:-20],
        "trailing-byte": good + b"\x00",
        "bad-code-character": abra.replace(b"\x0201", b"\x0221", 1),
        "duplicate-value": abra.replace(b"d\x040011", b"c\x040011", 1),
        "nonzero-padding": abra[:-1] + bytes([abra[-1] | 1]),
        "length-cut": b"12",
        "no-code-table": b"5 0",  # the reason carries the length: "... but a length of 5"
    }


def test_damaged_archives(browser, tmp_path):
    for name, data in damaged_cases(tmp_path).items():
        path = tmp_path / (name + ".huf")
        path.write_bytes(data)
        expected = program_refusal(path, tmp_path)
        outcome = open_file(browser, "pick-archive", path)
        if outcome == "read":
            outcome = press(browser, "restore")
        assert outcome == "failed", name
        assert error_text(browser) == expected, name
        assert not browser.find_element(By.ID, "download").is_displayed(), name


def test_a_read_that_fails_is_an_error(browser, tmp_path):
    """An archive changed on disk after it was picked cannot be read again:
    the restore fails with a read error, never as a cut or damaged archive."""
    src = tmp_path / "alice.txt"
    src.write_bytes((CORPUS / "alice29.txt").read_bytes())
    path = tmp_path / "alice.huf"
    path.write_bytes(program_archive(src, tmp_path))
    assert open_file(browser, "pick-archive", path) == "read"
    # The same bytes, written again later: the browser's picked file no
    # longer stands for what is on disk.
    time.sleep(1.1)
    path.write_bytes(path.read_bytes())
    assert press(browser, "restore") == "failed"
    text = error_text(browser)
    assert "read error" in text, text
    assert "truncated" not in text and "damaged" not in text, text
    assert not browser.find_element(By.ID, "download").is_displayed()


def test_refusals_beyond_the_page(browser, tmp_path):
    """A file or a restored length the page cannot hold: refused in words."""
    big = tmp_path / "big.bin"
    with open(big, "wb") as f:
        f.truncate(1100 * 1024 * 1024)  # sparse
    assert open_file(browser, "pick-file", big) == "failed"
    assert "more than this page can hold" in error_text(browser)
    for length in (99999999999, 2**63 - 1):  # the second, exact only as a BigInt
        huge = tmp_path / "huge.huf"
        huge.write_bytes(b"%d 1a\x00\x00" % length)
        assert open_file(browser, "pick-archive", huge) == "read"
        assert f"{length:,} bytes" in browser.find_element(By.ID, "summary").text
        assert press(browser, "restore") == "failed"
        assert f"restores to {length:,} bytes: more than this page can hold" in error_text(browser)
        assert not browser.find_element(By.ID, "download").is_displayed()


def test_cancel(browser, downloads, tmp_path):
    big = tmp_path / "zeros.bin"
    with open(big, "wb") as f:
        f.truncate(900 * 1024 * 1024)
    browser.execute_script("document.body.dataset.state = 'idle'")
    browser.find_element(By.ID, "pick-file").send_keys(str(big))
    wait(browser, lambda: browser.find_element(By.ID, "cancel").is_displayed())
    browser.find_element(By.ID, "cancel").click()
    wait(browser, lambda: state(browser) == "cancelled")
    # The page works on after it.
    round_trip(browser, downloads, tmp_path, CORPUS / "alice29.txt")


@pytest.mark.skipif(not os.environ.get("HUFF_SCREENSHOT"), reason="HUFF_SCREENSHOT not set")
def test_screenshot(browser):
    assert open_file(browser, "pick-file", CORPUS / "alice29.txt") == "done"
    sort = browser.find_element(By.CSS_SELECTOR, "button[data-key=count]")
    while browser.find_element(By.CSS_SELECTOR, "th:has(button[data-key=count])").get_attribute("aria-sort") != "descending":
        sort.click()
    browser.find_element(By.CSS_SELECTOR, "#rows tr[data-v='101']").click()
    browser.execute_script("document.getElementById('result').scrollIntoView()")
    time.sleep(0.3)
    browser.get_screenshot_as_file(os.environ["HUFF_SCREENSHOT"])


# ------------------------------------------------------------------ layout

SIZES = {"phone": (390, 844, True), "desktop": (1280, 800, False)}

# Run in the page: what the layout checks need, measured as it is drawn.
LAYOUT = """
const vw = document.documentElement.clientWidth;
const out = {vw, pageScroll: document.documentElement.scrollWidth - vw, wide: []};
// Nothing wider than the viewport, nor reaching past it, outside the boxes
// that scroll on their own (the table, the header's bytes) and the tree's.
for (const e of document.querySelectorAll('body *')) {
  if (e.closest('.table-wrap > *, .hex > *, #tree > *, .visually-hidden')) continue;
  const r = e.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) continue;
  if (r.width > vw + 0.5 || r.right > vw + 0.5 || r.left < -0.5) {
    out.wide.push(`${e.tagName.toLowerCase()}#${e.id}.${e.className.baseVal ?? e.className}: ${r.left}..${r.right}`);
  }
}
const lines = (e) => { const g = document.createRange(); g.selectNodeContents(e); return g.getClientRects().length; };
out.codeLines = [...document.querySelectorAll('#rows td.bits')].map(lines).filter((n) => n !== 1).length;
out.headLines = [...document.querySelectorAll('#table thead button')].map((b) =>
  b.getBoundingClientRect().height / parseFloat(getComputedStyle(b).lineHeight));
const wrap = document.getElementById('table-wrap').getBoundingClientRect();
const code = document.querySelector('#table thead th:last-child').getBoundingClientRect();
out.codeColumnShown = code.left + 20 < wrap.right;
// A label's size as drawn: its font size times the scale it is drawn at.
const drawn = (t) => { const m = t.getScreenCTM(); return parseFloat(getComputedStyle(t).fontSize) * Math.hypot(m.a, m.b); };
const sizes = (sel) => [...document.querySelectorAll(sel)].map(drawn);
out.treeLabels = sizes('#tree .node text');
out.histLabels = sizes('#hist text');
const dt = document.querySelector('#summary dt').getBoundingClientRect();
const dd = document.querySelector('#summary dd').getBoundingClientRect();
out.summaryOneColumn = dd.top >= dt.bottom - 0.5;
return out;
"""


def screenshots():
    folder = os.environ.get("HUFF_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
    return folder


@pytest.fixture(params=SIZES, ids=list(SIZES))
def size(request, browser):
    width, height, mobile = SIZES[request.param]
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": mobile})
    yield request.param
    browser.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


@pytest.mark.parametrize("sample", ["alice29.txt", "long-codes", "all-256"])
def test_layout(browser, tmp_path, size, sample):
    """At a phone's size and a laptop's: no sideways scroll of the page,
    codes on one line, the Code column in sight, a tap on a row that moves
    nothing sideways, labels of 10 px or more, the summary in one column on
    the phone; pictures of it in $HUFF_SCREENSHOTS when set."""
    path = CORPUS / sample
    if sample in GENERATED:
        path = tmp_path / sample
        path.write_bytes(GENERATED[sample])
    assert open_file(browser, "pick-file", path) == "done", error_text(browser)
    folder = screenshots()
    if folder:
        for part in ("drop-file", "result", "code", "tree-section", "hist-section"):
            browser.execute_script(f"document.getElementById('{part}').scrollIntoView()")
            time.sleep(0.2)
            browser.get_screenshot_as_file(os.path.join(folder, f"{size}-{sample}-{part}.png"))
    browser.execute_script("window.scrollTo(0, 0)")
    m = browser.execute_script(LAYOUT)
    assert m["pageScroll"] <= 0 and m["wide"] == []
    assert m["codeLines"] == 0
    assert max(m["headLines"]) < 1.5, m["headLines"]  # "Count ▼" on one line
    assert m["codeColumnShown"]
    assert min(m["treeLabels"]) >= 10 and min(m["histLabels"]) >= 10, (min(m["treeLabels"]), min(m["histLabels"]))
    assert m["summaryOneColumn"] == (size == "phone")

    # A tap on a row's code, near the box's right edge, selects it and
    # scrolls neither the table nor the page sideways (the browser's own
    # events: Selenium's click would first scroll the cell into view).
    wrap = browser.find_element(By.ID, "table-wrap")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", wrap)
    row = browser.find_elements(By.CSS_SELECTOR, "#rows tr")[1]
    x, y = browser.execute_script("const w = arguments[0].getBoundingClientRect(); "
                                  "const r = arguments[1].getBoundingClientRect(); "
                                  "const c = arguments[1].querySelector('.bits').getBoundingClientRect(); "
                                  "return [Math.min(c.left + 8, w.right - 30), (r.top + r.bottom) / 2]", wrap, row)
    if size == "phone":
        for kind, points in (("touchStart", [{"x": x, "y": y}]), ("touchEnd", [])):
            browser.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
    else:
        for kind in ("mousePressed", "mouseReleased"):
            browser.execute_cdp_cmd("Input.dispatchMouseEvent",
                                    {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})
    wait(browser, lambda: "sel" in row.get_attribute("class"), 10)
    assert browser.execute_script("return [arguments[0].scrollLeft, window.scrollX]", wrap) == [0, 0]
