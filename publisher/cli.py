"""The publisher's tool: keys, lists, manifests and server trees.

Exit codes: 0 done (check: no problem), 1 refused (check: problems found),
2 bad usage or an input that cannot be read, 3 (check --warn-days) fewer
days left than asked.
"""

import argparse
import sys
from typing import List, Optional

from . import __version__, reader
from .commands import COMMANDS
from .errors import PublisherError


def parser(prog: str = "kestrion-publish") -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(prog=prog, description=(
        "Builds, signs and checks the manifests that the program reads from the server."),
        epilog="Exit codes: 0 done or no problem; 1 refused or problems found; 2 bad usage or "
               "an unreadable input; 3 check --warn-days: fewer days left than asked.")
    top.add_argument("--version", action="version", version="%(prog)s " + __version__)
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command in COMMANDS:
        command.add_parser(commands)
    return top


def main(argv: Optional[List[str]] = None, prog: str = "kestrion-publish") -> int:
    args = parser(prog).parse_args(argv)
    # Progress only where someone watches it.
    reader.progress = sys.stderr if sys.stderr.isatty() else None
    try:
        return args.run(args)
    except PublisherError as e:
        for line in e.lines(prog, args.command):
            print(line, file=sys.stderr)
        return e.exit_code
