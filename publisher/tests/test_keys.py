import stat
import unittest

import support

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa


class KeygenTest(support.TempDirTest):
    def test_writes_a_matching_pair_and_never_overwrites(self):
        code, _, err = support.run("keygen", "--out", self.dir / "pub")
        self.assertEqual(code, 0, err)
        private_pem = (self.dir / "pub.key.pem").read_bytes()
        public_pem = (self.dir / "pub.pub.pem").read_bytes()
        self.assertTrue(private_pem.startswith(b"-----BEGIN PRIVATE KEY-----"))
        self.assertTrue(public_pem.startswith(b"-----BEGIN PUBLIC KEY-----"))
        self.assertEqual(stat.S_IMODE((self.dir / "pub.key.pem").stat().st_mode), 0o600)
        private = serialization.load_pem_private_key(private_pem, password=None)
        public = serialization.load_pem_public_key(public_pem)
        self.assertEqual(private.key_size, 3072)
        signature = private.sign(b"x", padding.PKCS1v15(), hashes.SHA256())
        public.verify(signature, b"x", padding.PKCS1v15(), hashes.SHA256())

        code, _, err = support.run("keygen", "--out", self.dir / "pub")
        self.assertEqual(code, 1)
        self.assertIn("never overwritten", err)
        self.assertEqual((self.dir / "pub.key.pem").read_bytes(), private_pem)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["pub.key.pem", "pub.pub.pem"])


class SigningKeyTest(support.TempDirTest):
    def build_with(self, key_pem):
        self.write("root/a.dll", b"a")
        listing = self.write_list([["a.dll", "a.dll", "11", "0", "0"]])
        key = self.write("k.pem", key_pem)
        return support.run("build", "--root", self.dir / "root", "--list", listing,
                           "--out", self.dir / "out.ini", "--key", key)

    def test_key_forms(self):
        key = support.test_key()
        pkcs1 = key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption())
        self.assertTrue(pkcs1.startswith(b"-----BEGIN RSA PRIVATE KEY-----"))
        code, _, err = self.build_with(pkcs1)
        self.assertEqual(code, 0, err)

        encrypted = key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.BestAvailableEncryption(b"secret"))
        small = rsa.generate_private_key(public_exponent=65537, key_size=1024).private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption())
        for label, pem, reason in [("encrypted", encrypted, "encrypted"),
                                   ("1024 bits", small, "2048 to 4096"),
                                   ("public key", key.public_key().public_bytes(
                                       serialization.Encoding.PEM,
                                       serialization.PublicFormat.SubjectPublicKeyInfo),
                                    "not a PEM private key")]:
            with self.subTest(label):
                code, _, err = self.build_with(pem)
                self.assertEqual(code, 2)
                self.assertIn(reason, err)


if __name__ == "__main__":
    unittest.main()
