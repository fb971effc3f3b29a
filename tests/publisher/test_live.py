"""check --url: the live server read as the program reads it."""
import gzip
import http.server
import threading

import pytest

import support

TEXT = b"".join(b"row %d\r\n" % i for i in range(5000))


class Server(http.server.ThreadingHTTPServer):
    """Serves a folder the way a misconfigured server might: "as is", with
    LF line endings in the manifests, chunked, gzip-encoded, or by way of
    redirects: one relative one, one to itself for ever, one without a
    Location."""

    def __init__(self, root, mode):
        self.root, self.mode = root, mode
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        mode = self.server.mode
        if mode in ("redirect", "loop", "bare redirect") and "/moved/" not in self.path:
            self.send_response(301 if mode == "redirect" else 302)
            if mode != "bare redirect":
                self.send_header("Location", "/moved/Kestrion/" + self.path.split(
                    "/Kestrion/", 1)[-1] if mode == "redirect" else self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = self.server.root / self.path.split("/Kestrion/", 1)[-1]
        if not path.is_file():
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = path.read_bytes()
        if mode == "lf" and path.suffix == ".ini":
            body = body.replace(b"\r\n", b"\n")
        if mode == "gzip":
            body = gzip.compress(body)
        self.send_response(200)
        if mode == "gzip":
            self.send_header("Content-Encoding", "gzip")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


@pytest.mark.parametrize("mode, said", [
    ("as is", None),
    ("lf", "the signature does not match"),
    ("chunked", "Transfer-Encoding chunked"),
    ("gzip", "Content-Encoding gzip"),
    ("redirect", None),
    ("loop", "more than 10 redirects; the program gives up"),
    ("bare redirect", "status 302; the program takes 200 (or 416) only"),
])
def test_check_url_reads_the_live_server_as_the_program_does(folder, mode, said):
    private, public = folder.keys()
    folder.write("release/v4/a.dll", TEXT)
    folder.write("release/ks_vcredist_x86.exe", b"runtime")
    listing = folder.write_list([["a.dll", "v4/a.dll", "11", "0", "0"]])
    out = folder / "out"
    assert support.run("tree", "--root", folder / "release", "--list", listing, "--out", out,
                       "--key", private, "--signed-only")[0] == 0
    server = Server(out, mode)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = "http://example.invalid/Kestrion/"
        proxy = "http://127.0.0.1:%d" % server.server_address[1]
        code, stdout, _ = support.run("check", "--url", url, "--proxy", proxy, "--key", public)
        # Without a key, the bytes are held against the upload tree.
        plain = support.run("check", "--url", url, "--proxy", proxy, "--root", out)
        # Signed for 30 days.
        due = support.run("check", "--url", url, "--proxy", proxy, "--key", public,
                          "--warn-days", "31")
        not_due = support.run("check", "--url", url, "--proxy", proxy, "--warn-days", "29")
    finally:
        server.shutdown()
    if said is None:
        assert code == 0 and plain[0] == 0, stdout + plain[1]
        # Both signed manifests, the file and its packed copy, the runtime package.
        assert stdout.count(": 200, Content-Length") == 5, stdout
        assert "Kestrionv4vista.ini: 404, not served" in stdout
        assert (due[0], not_due[0]) == (3, 0), due[1] + not_due[1]
        assert "Kestrionv4vista.signed.ini: 30.0 days left, fewer than --warn-days 31" in due[1]
        if mode == "redirect":
            assert stdout.count(" -> 301 http://example.invalid/moved/Kestrion/") == 7, stdout
    else:
        assert code == 1 and said in stdout, stdout
        assert plain[0] == due[0] == 1
        if mode == "lf":
            assert "its line endings differ" in plain[1]
