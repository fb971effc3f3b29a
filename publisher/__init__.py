"""The publisher's tool: builds, signs and checks the server's manifests."""

__version__ = "1.1.0"
