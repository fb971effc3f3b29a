"""One module per command; each adds its parser and runs it (list is in
listing, so as not to shadow the built-in)."""

from . import build, check, keygen, listing, resign, tree

# In the order of the help text.
COMMANDS = (keygen, listing, build, tree, check, resign)
