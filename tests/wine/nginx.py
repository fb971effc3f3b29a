"""Debian's nginx on loopback, with a configuration of the test's own, serving
folders as a publisher's real server would."""
import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """One nginx process, one server per root; ports[i] serves roots[i]."""

    def __init__(self, folder, roots):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.ports = [_free_port() for _ in roots]
        servers = "".join(
            "  server { listen 127.0.0.1:%d; root %s; location / { } }\n" % (port, root)
            for port, root in zip(self.ports, roots))
        temp = self.folder / "temp"
        temp.mkdir(exist_ok=True)
        # The test's folders are private to this user, so the workers run as it.
        user = "user root;\n" if os.geteuid() == 0 else ""
        config = self.folder / "nginx.conf"
        config.write_text(
            "%sdaemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n  access_log %s/access.log;\n  default_type application/octet-stream;\n"
            "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
            "  uwsgi_temp_path %s; scgi_temp_path %s;\n%s}\n"
            % ((user,) + (self.folder,) * 3 + (temp,) * 5 + (servers,)))
        self.proc = subprocess.Popen([NGINX, "-c", str(config), "-p", str(self.folder),
                                      "-e", str(self.folder / "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.ports[-1]), timeout=1):
                    return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.1)
        log = (self.folder / "error.log")
        raise RuntimeError("nginx did not start: %s" % (log.read_text() if log.exists() else ""))

    def request_paths(self):
        """The paths of the requests logged so far, as the client wrote them."""
        log = self.folder / "access.log"
        if not log.exists():
            return []
        return [line.split('"')[1].split(" ")[1] for line in log.read_text().splitlines()
                if '"' in line]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
