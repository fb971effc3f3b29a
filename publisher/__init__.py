"""The publisher's tool: builds, signs and checks the server's manifests."""
