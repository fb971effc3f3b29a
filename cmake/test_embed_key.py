"""The manifest key embedding refuses every key the program could not use."""
import hashlib
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

HERE = Path(__file__).resolve().parent
TOOL = HERE / "embed_key.py"
KEYS = HERE.parent / "tests" / "fixtures" / "keys"


def rsa_pem(bits, e=65537):
    # Only the size matters to the tool, so an odd number of that many bits
    # stands in for a real modulus.
    n = (1 << (bits - 1)) | 1
    key = rsa.RSAPublicNumbers(e, n).public_key()
    return key.public_bytes(serialization.Encoding.PEM,
                            serialization.PublicFormat.SubjectPublicKeyInfo)


class EmbedKeyTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.out = Path(self.dir.name) / "ManifestKey.cpp"

    def run_tool(self, *args):
        return subprocess.run([sys.executable, str(TOOL), *map(str, args)],
                              capture_output=True, text=True)

    def pem_file(self, data):
        path = Path(self.dir.name) / "key.pem"
        path.write_bytes(data)
        return path

    def embedded(self):
        """The DER bytes of each key array in the written source, in order."""
        text = self.out.read_text()
        keys = []
        for part in text.split("[] = {")[1:]:
            body = part[:part.index("};")]
            keys.append(bytes(int(b, 16) for b in body.replace(",", " ").split()))
        return keys

    def test_keys_are_embedded_as_their_der_oldest_first(self):
        pems = [KEYS / "test-manifest-b.pub.pem", KEYS / "test-manifest-a.pub.pem"]
        result = self.run_tool("--key", pems[0], "--key", pems[1], "--output", self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        ders = [serialization.load_pem_public_key(pem.read_bytes()).public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
            for pem in pems]
        self.assertEqual(self.embedded(), ders)
        # Fingerprints as the publisher's tool prints them.
        check = self.run_tool("--check", *pems)
        self.assertEqual(check.stdout.splitlines(), [
            "key %d: SHA256:%s (%s)" % (n + 1, hashlib.sha256(der).hexdigest(), pem.name)
            for n, (der, pem) in enumerate(zip(ders, pems))])

    def test_no_key_gives_an_empty_list(self):
        result = self.run_tool("--output", self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.embedded(), [])
        self.assertIn("static const std::vector<std::string> keys{\n    };", self.out.read_text())

    def test_a_key_listed_twice_is_refused(self):
        pem = KEYS / "test-manifest-a.pub.pem"
        result = self.run_tool("--key", pem, "--key", pem, "--output", self.out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("listed twice", result.stderr)

    def test_sizes_at_and_beyond_the_bounds(self):
        for bits, usable in ((1024, False), (2047, False), (2048, True), (4096, True),
                             (4097, False)):
            with self.subTest(bits=bits):
                result = self.run_tool("--check", self.pem_file(rsa_pem(bits)))
                self.assertEqual(result.returncode == 0, usable, result.stderr)
                if not usable:
                    self.assertIn(f"{bits} bits", result.stderr)

    def test_unusable_keys_are_refused_with_a_reason(self):
        ec_pem = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
        cases = {
            "not RSA": (ec_pem, "not an RSA key"),
            "private key": ((KEYS / "test-manifest-b.key.pem").read_bytes(), "private key"),
            "not PEM": (b"hello\n", "not a PEM public key"),
            "empty file": (b"", "not a PEM public key"),
            "huge exponent": (rsa_pem(2048, e=(1 << 32) + 1), "exponent"),
        }
        for name, (data, reason) in cases.items():
            with self.subTest(name):
                result = self.run_tool("--key", self.pem_file(data), "--output", self.out)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(reason, result.stderr)
                self.assertFalse(self.out.exists())

    def test_missing_file(self):
        result = self.run_tool("--check", Path(self.dir.name) / "absent.pem")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("cannot be read", result.stderr)


if __name__ == "__main__":
    unittest.main()
