#!/usr/bin/env python3
"""The local package service: builds the install-library package and serves it,
with the applications XML the installer asks for, through the fixture server.

  package_service.py build --dxl LIB --out DIR [--segment-size N] [--version V]
                           [--corrupt-digest] [--tamper] [--hidden-entry]
      Makes DIR/TarvoDXL.zip (the library and its marker file, under "DADAR/"),
      DIR/validation.xml (MD5 per segment) and DIR/package.ini (version, size).
      With --hidden-entry the archive ends with one more file that its end
      record does not count.

  package_service.py render --package DIR --root ROOT --base URL [--scenario FILE]
      Writes the service's answers under ROOT for a server reachable at URL
      (for example https://localhost:PORT): the applications endpoint
      "tarvo-ffc-external/core/v1/applications" and "dxl/" with the manifest,
      the validation data and the archive (re-packed with the test install
      library's scenario file when one is given).

  package_service.py serve --package DIR [--root ROOT] --ca-dir CA [--scenario FILE]
      Starts the fixture server over TLS with the test CA, renders the package
      into its root and prints "SERVICE <applications URL>" and "READY". Stops
      at the end of its standard input or on SIGTERM/SIGINT.
"""

import argparse
import hashlib
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape

APPLICATIONS_PATH = "tarvo-ffc-external/core/v1/applications"
MIN_SEGMENT = 64 * 1024
MAX_SEGMENT = 4 * 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))


def fail(message):
    sys.stderr.write("package_service: %s\n" % message)
    sys.exit(1)


def validation_xml(data, segment_size, corrupt):
    segments = [data[i:i + segment_size] for i in range(0, len(data), segment_size)]
    if not segments:
        fail("the archive is empty")
    digests = [hashlib.md5(s).hexdigest() for s in segments]
    if corrupt:
        # One wrong digest in the middle of the list: that segment never passes.
        i = len(digests) // 2
        digests[i] = "0" * 32 if digests[i] != "0" * 32 else "f" * 32
    lines = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<validationInfo>",
             "  <segmentSize>%u</segmentSize>" % segment_size,
             "  <version>1.0</version>",
             "  <algorithm>TYPE1</algorithm>",
             "  <segmentCount>%d</segmentCount>" % len(segments),
             "  <lastSegmentSize>%u</lastSegmentSize>" % len(segments[-1]),
             "  <segments>"]
    for n, d in enumerate(digests, 1):
        lines.append("    <segment segmentNumber=\"%u\">%s</segment>" % (n, d))
    lines += ["  </segments>", "</validationInfo>", ""]
    return "\n".join(lines)


def hide_last_entry(archive):
    """Makes the archive's end record count one entry less than its central
    directory holds (the archive has no comment: the record ends the file)."""
    with open(archive, "r+b") as f:
        data = bytearray(f.read())
        end = len(data) - 22
        if data[end:end + 4] != b"PK\x05\x06":
            fail("no end record where expected in %s" % archive)
        count = struct.unpack_from("<H", data, end + 10)[0]
        struct.pack_into("<HH", data, end + 8, count - 1, count - 1)
        f.seek(0)
        f.write(data)


def pack(library, out, segment_size, version, corrupt, scenario=None, hidden=False):
    """Writes the archive (library, marker, optional scenario, optional entry
    hidden from the end record), its validation data and package.ini into
    out."""
    os.makedirs(out, exist_ok=True)
    archive = os.path.join(out, "TarvoDXL.zip")
    tmp = archive + ".part"
    stamp = (2026, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        entry = zipfile.ZipInfo("DADAR/TarvoDXL.dylib", date_time=stamp)
        entry.external_attr = (0o100755 << 16)
        entry.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(entry, bytes(library))
        marker = zipfile.ZipInfo("DADAR/TarvoDXL.dxlx", date_time=stamp)
        marker.external_attr = (0o100644 << 16)
        z.writestr(marker, "TarvoDXL %s\n" % version)
        if scenario is not None:
            entry = zipfile.ZipInfo("DADAR/TarvoDXL.scenario", date_time=stamp)
            entry.external_attr = (0o100644 << 16)
            z.writestr(entry, scenario)
        if hidden:
            entry = zipfile.ZipInfo("DADAR/ReadMe.txt", date_time=stamp)
            entry.external_attr = (0o100644 << 16)
            z.writestr(entry, "An entry the end record does not count.\n")
    if hidden:
        hide_last_entry(tmp)
    os.replace(tmp, archive)
    with open(archive, "rb") as f:
        data = f.read()
    with open(os.path.join(out, "validation.xml"), "w") as f:
        f.write(validation_xml(data, segment_size, corrupt))
    with open(os.path.join(out, "package.ini"), "w") as f:
        f.write("version = %s\nsize = %d\nsegment_size = %d\ncorrupt_digest = %d\nhidden_entry = %d\n"
                % (version, len(data), segment_size, 1 if corrupt else 0, 1 if hidden else 0))


def build(args):
    if not (MIN_SEGMENT <= args.segment_size <= MAX_SEGMENT):
        fail("segment size %d is outside %d..%d" % (args.segment_size, MIN_SEGMENT, MAX_SEGMENT))
    with open(args.dxl, "rb") as f:
        library = bytearray(f.read())
    if not library:
        fail("%s is empty" % args.dxl)
    if args.tamper:
        # Changes one byte the signature covers, so the signer check fails.
        library[len(library) // 3] ^= 0xFF
    os.makedirs(args.out, exist_ok=True)
    # The library as packed, so a service can re-pack it with a scenario.
    with open(os.path.join(args.out, "TarvoDXL.dylib"), "wb") as f:
        f.write(library)
    pack(library, args.out, args.segment_size, args.version, args.corrupt_digest, hidden=args.hidden_entry)


def read_package(folder):
    info = {}
    try:
        with open(os.path.join(folder, "package.ini")) as f:
            for line in f:
                key, sep, value = line.partition("=")
                if sep:
                    info[key.strip()] = value.strip()
    except OSError as e:
        fail("no package in %s: %s" % (folder, e))
    return info


def applications_xml(base, version):
    return """<?xml version="1.0" encoding="UTF-8"?>
<applications>
  <cdn>
    <secure>%(base)s</secure>
    <nonsecure>%(base)s</nonsecure>
  </cdn>
  <metaData>
    <countryCode>US</countryCode>
  </metaData>
  <application>
    <name>DADAR</name>
    <version>%(version)s</version>
    <packageSets>
      <packageSet>
        <name>DADAR</name>
        <packages>
          <package>
            <name>DADAR</name>
            <version>%(version)s</version>
            <manifestUrl>/dxl/manifest.xml</manifestUrl>
          </package>
        </packages>
      </packageSet>
    </packageSets>
  </application>
  <application>
    <name>Skyloom</name>
    <version>5.0.0.0</version>
  </application>
</applications>
""" % {"base": escape(base), "version": escape(version)}


def manifest_xml(base, size):
    return """<?xml version="1.0" encoding="UTF-8"?>
<manifest>
  <version>1.0</version>
  <asset_list>
    <asset>
      <asset_type>ZIP</asset_type>
      <validation_data>%(base)s/dxl/validation.xml</validation_data>
      <asset_path>%(base)s/dxl/TarvoDXL.zip</asset_path>
      <sequence_no>1</sequence_no>
      <asset_size>%(size)s</asset_size>
      <actions>
        <action>
          <name>extract</name>
          <type>1</type>
          <sequence_no>1</sequence_no>
        </action>
      </actions>
    </asset>
  </asset_list>
</manifest>
""" % {"base": escape(base), "size": size}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def render(package, root, base, scenario=None):
    info = read_package(package)
    base = base.rstrip("/")
    if scenario is not None:
        # Re-packs the library with the scenario into the served folder.
        with open(os.path.join(package, "TarvoDXL.dylib"), "rb") as f:
            library = f.read()
        with open(scenario) as f:
            text = f.read()
        served = os.path.join(root, "dxl")
        pack(library, served, int(info.get("segment_size", MIN_SEGMENT)), info.get("version", ""),
             info.get("corrupt_digest") == "1", text, info.get("hidden_entry") == "1")
        info = read_package(served)
        package = served
    write(os.path.join(root, APPLICATIONS_PATH), applications_xml(base, info.get("version", "")))
    write(os.path.join(root, "dxl", "manifest.xml"), manifest_xml(base, info.get("size", "0")))
    for name in ("TarvoDXL.zip", "validation.xml"):
        target = os.path.join(root, "dxl", name)
        if os.path.abspath(os.path.join(package, name)) != os.path.abspath(target):
            shutil.copyfile(os.path.join(package, name), target)


def serve(args):
    own_root = args.root is None
    root = args.root or tempfile.mkdtemp(prefix="jrx-package-service-")
    os.chmod(root, 0o755)
    server = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "..", "fixture-server", "fixture_server.py"),
         "--root", root, "--no-proxy",
         "--cert", os.path.join(args.ca_dir, "server.pem"), "--key", os.path.join(args.ca_dir, "server.key")],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ports = {}
    for line in server.stdout:
        words = line.split()
        if words[:1] == ["LISTEN"] and len(words) == 3:
            ports[words[1]] = int(words[2])
        elif words[:1] == ["READY"]:
            break
    if "https" not in ports:
        server.kill()
        fail("the fixture server did not start")
    base = "https://localhost:%d" % ports["https"]
    render(args.package, root, base, args.scenario)
    print("SERVICE %s/%s" % (base, APPLICATIONS_PATH), flush=True)
    print("READY", flush=True)

    def stop(*_):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    try:
        for _ in sys.stdin:
            pass
    except KeyboardInterrupt:
        pass
    finally:
        try:
            server.stdin.close()
            server.wait(timeout=5)
        except Exception:
            server.kill()
        if own_root:
            shutil.rmtree(root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    b = sub.add_parser("build")
    b.add_argument("--dxl", required=True)
    b.add_argument("--out", required=True)
    b.add_argument("--segment-size", type=int, default=MIN_SEGMENT)
    b.add_argument("--version", default="2.0.0.0")
    b.add_argument("--corrupt-digest", action="store_true")
    b.add_argument("--tamper", action="store_true")
    b.add_argument("--hidden-entry", action="store_true")
    r = sub.add_parser("render")
    r.add_argument("--package", required=True)
    r.add_argument("--root", required=True)
    r.add_argument("--base", required=True)
    r.add_argument("--scenario", help="scenario file packed beside the library")
    s = sub.add_parser("serve")
    s.add_argument("--package", required=True)
    s.add_argument("--root")
    s.add_argument("--ca-dir", required=True)
    s.add_argument("--scenario", help="scenario file packed beside the library")
    args = ap.parse_args()
    if args.cmd == "build":
        build(args)
    elif args.cmd == "render":
        render(args.package, args.root, args.base, args.scenario)
    else:
        serve(args)


if __name__ == "__main__":
    main()
