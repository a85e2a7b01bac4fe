#!/usr/bin/env python3
"""The package's metadata agrees with itself and with the tree.

check_metadata.py SOURCE_DIR VERSION
- the AppStream launchable names the desktop file packaging/quilvar.desktop
  (the program also tells the toolkit that name);
- the project's version is the newest AppStream release, the Debian changelog's and the
  man page's;
- every screenshot named by the metainfo is checked into the tree at the path its address
  ends with, a PNG of the size the metainfo gives.
"""
import re
import struct
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

source, version = Path(sys.argv[1]), sys.argv[2]
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


metainfo = ET.parse(source / "packaging/io.github.quilvar.quilvar.metainfo.xml").getroot()
desktop = source / "packaging/quilvar.desktop"
launchable = metainfo.find("launchable[@type='desktop-id']")
check(launchable is not None and launchable.text == desktop.name,
      f"launchable {launchable.text if launchable is not None else None} is not {desktop.name}")
main_cpp = (source / "src/main.cpp").read_text(encoding="utf-8")
check(f'setDesktopFileName(QStringLiteral("{desktop.stem}"))' in main_cpp,
      f"src/main.cpp does not name the desktop file {desktop.stem}")

releases = metainfo.findall("releases/release")
check(bool(releases) and releases[0].get("version") == version,
      f"newest AppStream release {releases[0].get('version') if releases else None}, project {version}")
changelog = (source / "packaging/debian/changelog").read_text(encoding="utf-8").splitlines()[0]
match = re.match(r"quilvar \(([^)]+)\)", changelog)
check(match is not None and match.group(1) == version, f"debian/changelog: {changelog}")
manpage = (source / "packaging/quilvar.1").read_text(encoding="utf-8")
check(f'"Quilvar {version}"' in manpage, f"quilvar.1 does not name Quilvar {version}")

shots = metainfo.findall("screenshots/screenshot/image")
check(len(shots) >= 2, "fewer than two screenshots")
for image in shots:
    path = source / image.text.split("/main/", 1)[-1]
    if not path.is_file():
        failures.append(f"{image.text}: {path} is not in the tree")
        continue
    head = path.read_bytes()[:24]
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    width, height = struct.unpack(">II", head[16:24])
    check((str(width), str(height)) == (image.get("width"), image.get("height")),
          f"{path} is {width}x{height}, the metainfo says {image.get('width')}x{image.get('height')}")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures) == 0 and 'metadata agrees' or 'metadata disagrees'}")
sys.exit(1 if failures else 0)
