"""The live server read as the program reads it: each manifest and every file
it names, with the program's request headers, and the reply judged by the
program's rules (status, one exact Content-Length, no transfer or content
encoding, the bytes the manifest states)."""

import hashlib
import http.client
import os
import tempfile
import urllib.parse
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from . import entry, packing
from .reader import LEGACY_NAMES, SIGNED_NAMES, Reading, is_signed_name, read_reply

# The agents the program sends: one for manifests, one for files.
MANIFEST_AGENT = "Kestrionv4Setup"
FILE_AGENT = "Kestrion"
TIMEOUT = 60
BLOCK = 1 << 16
# The program follows redirects itself, this many at most, and takes the
# first other answer, or a redirect without a Location, as the reply.
REDIRECTS = (301, 302, 303, 307, 308)
MAX_REDIRECTS = 10


@dataclass
class Reply:
    url: str
    status: Optional[int] = None
    length: Optional[str] = None
    content_encoding: Optional[str] = None
    transfer_encoding: Optional[str] = None
    size: int = 0
    sha256: str = ""
    error: Optional[str] = None
    body: bytes = b""
    # (status, where to) of each redirect followed.
    hops: List[Tuple[int, str]] = field(default_factory=list)

    def where(self) -> str:
        return self.url + "".join(" -> %d %s" % hop for hop in self.hops)

    def line(self) -> str:
        where = self.where()
        if self.error:
            return "%s: %s" % (where, self.error)
        return "%s: %s, Content-Length %s, %d bytes%s%s, SHA256 %s" % (
            where, self.status, self.length if self.length is not None else "none",
            self.size,
            ", Content-Encoding %s" % self.content_encoding if self.content_encoding else "",
            ", Transfer-Encoding %s" % self.transfer_encoding if self.transfer_encoding else "",
            self.sha256[:16] + "...")

    def problems(self) -> List[str]:
        """What makes the program refuse the reply, whatever its bytes."""
        if self.error:
            return [self.error]
        found = []
        if self.status not in (200, 416):
            found.append("status %s; the program takes 200 (or 416) only" % self.status)
        if self.transfer_encoding:
            found.append("Transfer-Encoding %s; the program takes only a reply of one exact "
                         "Content-Length" % self.transfer_encoding)
        if self.length is None:
            found.append("no single Content-Length; the program reads nothing without one")
        elif not self.length.isdigit() or int(self.length) != self.size:
            found.append("Content-Length %s, but %d bytes came" % (self.length, self.size))
        if self.content_encoding and self.content_encoding.lower() != "identity":
            found.append("Content-Encoding %s; the program asks for none and would keep the "
                         "encoded bytes" % self.content_encoding)
        return found


def _connection(url: str, proxy: Optional[str]) -> Tuple[http.client.HTTPConnection, str]:
    """A connection for url and the request target to send on it."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        raise ValueError("%s is no http:// or https:// address of a host" % url)
    path = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
    if proxy is None:
        kind = http.client.HTTPSConnection if parts.scheme == "https" \
            else http.client.HTTPConnection
        return kind(parts.hostname, parts.port, timeout=TIMEOUT), path
    through = urllib.parse.urlsplit(proxy)
    if not through.hostname:
        raise ValueError("--proxy %s names no host" % proxy)
    if parts.scheme == "https":
        connection = http.client.HTTPSConnection(through.hostname, through.port or 80,
                                                 timeout=TIMEOUT)
        connection.set_tunnel(parts.hostname, parts.port)
        return connection, path
    # Through a proxy a plain request names the whole address.
    whole = urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path or "/",
                                     parts.query, ""))
    return http.client.HTTPConnection(through.hostname, through.port or 80,
                                      timeout=TIMEOUT), whole


def _get(url: str, agent: str, proxy: Optional[str], keep: Optional[int] = None,
         sink=None) -> Reply:
    """GET url as the program does, following redirects; the body's digest
    and length, its bytes up to keep, the rest written to sink."""
    reply = Reply(url)
    address = url
    try:
        while True:
            connection, target = _connection(address, proxy)
            connection.putrequest("GET", target, skip_host=True, skip_accept_encoding=True)
            connection.putheader("Host", urllib.parse.urlsplit(address).netloc)
            connection.putheader("User-Agent", agent)
            connection.putheader("Cache-Control", "no-cache")
            connection.endheaders()
            response = connection.getresponse()
            location = response.getheader("Location")
            if response.status in REDIRECTS and location:
                connection.close()
                if len(reply.hops) == MAX_REDIRECTS:
                    reply.error = "more than %d redirects; the program gives up" \
                        % MAX_REDIRECTS
                    return reply
                # A relative Location is taken against the address that answered.
                address = urllib.parse.urljoin(address, location.strip())
                reply.hops.append((response.status, address))
                continue
            break
        reply.status = response.status
        lengths = response.msg.get_all("Content-Length") or []
        reply.length = lengths[0].strip() if len(lengths) == 1 else None
        reply.content_encoding = response.getheader("Content-Encoding")
        reply.transfer_encoding = response.getheader("Transfer-Encoding")
        digest = hashlib.sha256()
        kept: List[bytes] = []
        while True:
            block = response.read(BLOCK)
            if not block:
                break
            digest.update(block)
            reply.size += len(block)
            if keep is not None and sum(map(len, kept)) < keep:
                kept.append(block)
            if sink is not None:
                sink.write(block)
        reply.body = b"".join(kept)
        reply.sha256 = digest.hexdigest()
        connection.close()
    except ValueError as e:
        reply.error = "cannot be read: %s" % e
    except (OSError, http.client.HTTPException) as e:
        reply.error = "cannot be read: %s" % (e.strerror or e if isinstance(e, OSError) else e)
    return reply


@dataclass
class Report:
    lines: List[str] = field(default_factory=list)
    problems: List[str] = field(default_factory=list)
    readings: Dict[str, Reading] = field(default_factory=dict)


def check_server(base: str, keys, now, proxy: Optional[str] = None,
                 root: Optional[str] = None) -> Report:
    """Every manifest the program asks for below base (the product's folder,
    e.g. http://host/Kestrion/) and every file they name."""
    base = base if base.endswith("/") else base + "/"
    report = Report()
    files: Dict[str, Tuple[str, str, Optional[Tuple[str, str, str]]]] = {}
    for name in SIGNED_NAMES + LEGACY_NAMES:
        reply = _get(base + name, MANIFEST_AGENT, proxy, keep=1 << 20)
        if reply.status == 404:
            report.lines.append("%s: 404, not served" % reply.where())
            continue
        report.lines.append(reply.line())
        problems = reply.problems()
        if problems:
            report.problems += ["%s: %s" % (name, p) for p in problems]
            continue
        reading = read_reply(reply.body, keys or None, now,
                             requested=name if is_signed_name(name) else None)
        report.readings[name] = reading
        verdict = "loads %d rows" % len(reading.rows) if reading.loaded else "refuses it"
        report.lines.append("  %s: the program %s%s" % (
            name, verdict, "" if keys or not reading.signed else
            " (signature not verified: give --key)"))
        report.problems += ["%s: %s" % (name, p) for p in reading.problems]
        if root is not None:
            local = os.path.join(root, name)
            if os.path.isfile(local):
                with open(local, "rb") as f:
                    mine = f.read()
                if mine != reply.body:
                    same_text = mine.replace(b"\r\n", b"\n") == reply.body.replace(b"\r\n", b"\n")
                    report.problems.append("%s: the server sends other bytes than %s%s" % (
                        name, local, " (its line endings differ: serve the file as it is, "
                        "in binary)" if same_text else ""))
        for row in reading.rows:
            if not row.present or entry.server_path_problem(row.url):
                continue
            packed = None
            if row.packed_url is not None:
                packed = (row.packed_url.decode("ascii"), row.packed_size.decode("ascii"),
                          row.packed_sha256.decode("ascii"))
            files.setdefault(row.url.decode("ascii"), (row.sha256.decode("latin-1"),
                                                        row.size.decode("latin-1"), packed))
        if reading.runtime_sha256 or reading.runtime_size:
            files.setdefault(entry.RUNTIME_PACKAGE, (reading.runtime_sha256.decode("latin-1"),
                                                     reading.runtime_size.decode("latin-1"),
                                                     None))
    if not report.readings:
        report.problems.append("no manifest could be read below %s" % base)
    for url, (sha256, size, packed) in sorted(files.items()):
        _check_file(report, base, url, sha256, size, proxy)
        if packed is not None:
            _check_packed(report, base, packed, sha256, size, proxy)
    return report


def _check_file(report, base, url, sha256, size, proxy):
    reply = _get(base + url, FILE_AGENT, proxy)
    report.lines.append(reply.line())
    problems = reply.problems()
    if not problems:
        if entry.sha256_wellformed(sha256.encode()) and reply.sha256 != sha256.lower():
            problems.append("its SHA256 is not the manifest's")
        if entry.size_wellformed(size.encode()) and reply.size != int(size):
            problems.append("%d bytes, the manifest says %s" % (reply.size, size))
    report.problems += ["%s: %s" % (url, p) for p in problems]


def _check_packed(report, base, packed, sha256, size, proxy):
    url, packed_size, packed_sha256 = packed
    with tempfile.NamedTemporaryFile(suffix=packing.SUFFIX) as temp:
        reply = _get(base + url, FILE_AGENT, proxy, sink=temp)
        temp.flush()
        report.lines.append(reply.line())
        problems = reply.problems()
        if not problems:
            if reply.sha256 != packed_sha256.lower() or str(reply.size) != packed_size:
                problems.append("its SHA256 or size is not PACKED's")
            elif entry.size_wellformed(size.encode()):
                problem = packing.inflate_problem(temp.name, int(size), sha256)
                if problem:
                    problems.append(problem)
    report.problems += ["%s: %s" % (url, p) for p in problems]
