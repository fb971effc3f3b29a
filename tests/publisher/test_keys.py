import hashlib
import shutil
import stat
import subprocess

import pytest

import support

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from publisher import signing


def test_keygen_makes_folders_writes_a_matching_pair_and_never_overwrites(folder):
    out = folder / "keys" / "new" / "pub"
    code, stdout, err = support.run("keygen", "--out", out)
    assert code == 0, err
    private_pem = (folder / "keys/new/pub.key.pem").read_bytes()
    public_pem = (folder / "keys/new/pub.pub.pem").read_bytes()
    assert private_pem.startswith(b"-----BEGIN PRIVATE KEY-----")
    assert public_pem.startswith(b"-----BEGIN PUBLIC KEY-----")
    assert stat.S_IMODE((folder / "keys/new/pub.key.pem").stat().st_mode) == 0o600
    private = serialization.load_pem_private_key(private_pem, password=None)
    public = serialization.load_pem_public_key(public_pem)
    assert private.key_size == 3072
    signature = private.sign(b"x", padding.PKCS1v15(), hashes.SHA256())
    public.verify(signature, b"x", padding.PKCS1v15(), hashes.SHA256())
    assert "fingerprint %s" % signing.fingerprint(public) in stdout

    code, _, err = support.run("keygen", "--out", out)
    assert code == 1 and "never overwritten" in err
    assert (folder / "keys/new/pub.key.pem").read_bytes() == private_pem
    assert sorted(p.name for p in (folder / "keys/new").iterdir()) == ["pub.key.pem",
                                                                      "pub.pub.pem"]


def test_fingerprint_is_sha256_of_the_der_public_key(folder):
    key = support.test_key()
    _, public = folder.keys()
    printed = signing.fingerprint(key.public_key())
    if shutil.which("openssl"):
        der = subprocess.run(["openssl", "pkey", "-pubin", "-in", str(public), "-outform", "DER"],
                             check=True, capture_output=True).stdout
    else:
        der = key.public_key().public_bytes(serialization.Encoding.DER,
                                            serialization.PublicFormat.SubjectPublicKeyInfo)
    assert printed == "SHA256:" + hashlib.sha256(der).hexdigest()


def build_with(folder, key_pem, *options):
    folder.write("root/a.dll", b"a")
    folder.write("root/ks_vcredist_x86.exe", b"runtime")
    listing = folder.write_list([["a.dll", "a.dll", "11", "0", "0"]])
    key = folder.write("k.pem", key_pem)
    return support.run("build", "--root", folder / "root", "--list", listing,
                       "--out", folder / "out.ini", "--key", key, *options)


def test_key_forms(folder):
    key = support.test_key()
    pkcs1 = key.private_bytes(serialization.Encoding.PEM,
                              serialization.PrivateFormat.TraditionalOpenSSL,
                              serialization.NoEncryption())
    assert pkcs1.startswith(b"-----BEGIN RSA PRIVATE KEY-----")
    code, _, err = build_with(folder, pkcs1)
    assert code == 0, err
    small = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    for pem, reason in [(support.private_pem(small), "2048 to 4096"),
                        (support.public_pem(key), "not a PEM private key")]:
        code, _, err = build_with(folder, pem)
        assert code == 2 and reason in err


class Terminal:
    def isatty(self):
        return True


@pytest.mark.parametrize("label, env, terminal, answer, code, said", [
    ("passphrase in the named variable", {"PUBLISH_PASS": "secret"}, False, None, 0, None),
    ("passphrase at the prompt", None, True, "secret", 0, None),
    ("wrong passphrase", {"PUBLISH_PASS": "wrong"}, False, None, 2,
     "the passphrase does not open the key"),
    ("variable not set", {}, False, None, 2, "--passphrase-env PUBLISH_PASS: the variable is "
     "not set"),
    ("no terminal to ask on", None, False, None, 2,
     "no terminal to ask on; give --passphrase-env VARIABLE"),
])
def test_encrypted_private_keys(folder, monkeypatch, label, env, terminal, answer, code, said):
    monkeypatch.delenv("PUBLISH_PASS", raising=False)
    for name, value in (env or {}).items():
        monkeypatch.setenv(name, value)
    if terminal:
        monkeypatch.setattr("sys.stdin", Terminal())
        monkeypatch.setattr("getpass.getpass", lambda prompt: answer)
    options = ("--passphrase-env", "PUBLISH_PASS") if env is not None else ()
    pem = support.private_pem(support.test_key(), passphrase=b"secret")
    got, _, err = build_with(folder, pem, *options)
    assert got == code, err
    if said:
        assert said in err


def test_keygen_encrypts_with_the_passphrase_given(folder, monkeypatch):
    monkeypatch.setenv("PUBLISH_PASS", "secret")
    code, _, err = support.run("keygen", "--out", folder / "k", "--passphrase-env",
                               "PUBLISH_PASS")
    assert code == 0, err
    pem = (folder / "k.key.pem").read_bytes()
    assert pem.startswith(b"-----BEGIN ENCRYPTED PRIVATE KEY-----")
    serialization.load_pem_private_key(pem, password=b"secret")
