#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The codec's speed in Chromium against the native library on one thread,
on this machine: a 20 MB text and a 20 MB binary sample built from the
corpus, as doc/performance.md gives them.

    make web && cmake --build build --target huff_codec
    web/bench/run.py [--site build-web/site] [--native build] [--corpus ../shared/corpus]

The native figures come from native.c, linked with the library in --native;
the browser's from bench.html, served from a copy of the page on 127.0.0.1.
"""
import argparse
import functools
import http.server
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SIZE = 20_000_000
SAMPLES = {
    "text": ["large/bible.txt"],
    "binary": ["calgary/geo", "calgary/obj1", "calgary/obj2", "calgary/pic", "canterbury/kennedy.xls",
               "canterbury/sum"],
}


def sample(corpus, files, path):
    data = b"".join((corpus / f).read_bytes() for f in files)
    path.write_bytes((data * (SIZE // len(data) + 1))[:SIZE])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", default=ROOT / "build-web" / "site", type=pathlib.Path)
    ap.add_argument("--native", default=ROOT / "build", type=pathlib.Path)
    ap.add_argument("--corpus", default=ROOT.parent / "shared" / "corpus", type=pathlib.Path)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        site = tmp / "site"
        shutil.copytree(args.site, site)
        shutil.copy(HERE / "bench.html", site)
        shutil.copy(HERE / "bench.js", site)
        for name, files in SAMPLES.items():
            sample(args.corpus, files, site / f"{name}.bin")

        native = tmp / "native"
        subprocess.run(["cc", "-std=c99", "-O2", "-I", ROOT / "include", "-I", args.native / "include",
                        HERE / "native.c", args.native / "libhuff.a", "-lstdc++", "-lpthread", "-lm", "-o", native],
                       check=True)
        rows = {}
        for name in SAMPLES:
            c, d, n = subprocess.run([native, site / f"{name}.bin"], check=True, capture_output=True,
                                     text=True).stdout.split()
            rows[name] = {"native compress": float(c), "native restore": float(d), "archive": int(n)}

        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(site))
        handler.log_message = lambda *a: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={tmp / 'profile'}"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        try:
            driver.get(f"http://127.0.0.1:{server.server_address[1]}/bench.html?"
                       + ",".join(f"{n}.bin" for n in SAMPLES))
            end = time.monotonic() + 300
            result = None
            while result is None and time.monotonic() < end:
                time.sleep(0.5)
                result = driver.execute_script("return window.benchResult || null")
        finally:
            driver.quit()
            server.shutdown()
        if not isinstance(result, list):
            raise SystemExit(f"bench.html: {result}")
        for r in result:
            name = r["name"][:-4]
            assert r["archive"] == rows[name]["archive"], "the archives differ"
            rows[name].update(r)

    print("| sample | | native, 1 thread | WebAssembly, in memory | share of native | the page (File to Blob) |")
    print("| --- | --- | ---: | ---: | ---: | ---: |")
    for name, r in rows.items():
        for what, key in (("compress", "compress"), ("restore", "restore")):
            nat = r[f"native {key}"]
            print(f"| {name}, 20 MB | {what} MB/s | {nat:,.0f} | {r[key]:,.0f} | {100 * r[key] / nat:.0f} % "
                  f"| {r['page' + key.capitalize()]:,.0f} |")


if __name__ == "__main__":
    main()
