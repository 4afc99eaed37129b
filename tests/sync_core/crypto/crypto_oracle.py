"""The key hierarchy and the key escrow in python-cryptography, as an independent reference.

Usage (bytes in hex, one JSON object printed):
  identity MASTER VERSION                       -> {"private", "public"}
  wrap RECIPIENT_MASTER EPHEMERAL NONCE KEY A B N -> {"wrap"}   (to the recipient's identity v1)
  unwrap MASTER WRAP A B N                      -> {"key"}     (with the identity v1)
  fingerprint PUBLIC USER                       -> {"fingerprint"}
  escrow-make KEY PASSPHRASE ITERATIONS SALT NONCE -> the blob's JSON
  escrow-open BLOB_JSON PASSPHRASE              -> {"key"}
  gcm-open KEY BLOB AAD_TEXT                    -> {"plain"}   (nonce || ciphertext || tag)
  gcm-seal KEY NONCE PLAIN AAD_TEXT             -> {"blob"}
  invite-hash MASTER EMAIL                      -> {"hash"}    (of the trimmed, lower-cased text)
  cbc-decrypt KEY BLOB                          -> {"plain"}   (IV || AES-128-CBC, PKCS#7)
  hmac KEY TEXT                                 -> {"mac"}     (HMAC-SHA-256 of the UTF-8 text)
"""
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes, hmac, padding, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

RAW = serialization.Encoding.Raw


def hkdf(ikm, info, length=32):
    return HKDF(hashes.SHA256(), length, None, info).derive(ikm)


def identity(master, version):
    raw = hkdf(master, b"vantorel/x25519-identity/v" + str(version).encode())
    key = X25519PrivateKey.from_private_bytes(raw)
    return key, key.public_key().public_bytes(RAW, serialization.PublicFormat.Raw)


def public_of(key):
    return key.public_key().public_bytes(RAW, serialization.PublicFormat.Raw)


def aad(a, b, n):
    return "|".join([a, b, str(n)]).encode()


def main(cmd, *args):
    h = bytes.fromhex
    if cmd == "identity":
        key, pub = identity(h(args[0]), int(args[1]))
        raw = key.private_bytes(RAW, serialization.PrivateFormat.Raw, serialization.NoEncryption())
        return {"private": raw.hex(), "public": pub.hex()}
    if cmd == "wrap":
        _, recipient = identity(h(args[0]), 1)
        eph = X25519PrivateKey.from_private_bytes(h(args[1]))
        shared = eph.exchange(X25519PublicKey.from_public_bytes(recipient))
        w = hkdf(shared, b"vantorel/ck-wrap/v1" + public_of(eph) + recipient)
        ct = AESGCM(w).encrypt(h(args[2]), h(args[3]), aad(args[4], args[5], args[6]))
        return {"wrap": (public_of(eph) + h(args[2]) + ct).hex()}
    if cmd == "unwrap":
        me, pub = identity(h(args[0]), 1)
        blob = h(args[1])
        shared = me.exchange(X25519PublicKey.from_public_bytes(blob[:32]))
        w = hkdf(shared, b"vantorel/ck-wrap/v1" + blob[:32] + pub)
        return {"key": AESGCM(w).decrypt(blob[32:44], blob[44:], aad(args[2], args[3], args[4])).hex()}
    if cmd == "fingerprint":
        digest = hashlib.sha256(b"vantorel/fp/v1|" + args[1].lower().encode() + b"|" + h(args[0]))
        hexed = digest.hexdigest()[:24]
        return {"fingerprint": " ".join(hexed[i:i + 4] for i in range(0, 24, 4))}
    if cmd == "escrow-make":
        iterations, salt, nonce = int(args[2]), h(args[3]), h(args[4])
        kek = PBKDF2HMAC(hashes.SHA256(), 32, salt, iterations).derive(args[1].encode())
        wrapped = nonce + AESGCM(kek).encrypt(nonce, h(args[0]), None)
        return {"wrappedKey": base64.b64encode(wrapped).decode(), "salt": base64.b64encode(salt).decode(),
                "iterations": iterations, "kdf": "pbkdf2-hmac-sha256"}
    if cmd == "escrow-open":
        blob = json.loads(args[0])
        wrapped = base64.b64decode(blob["wrappedKey"], validate=True)
        salt = base64.b64decode(blob["salt"], validate=True)
        kek = PBKDF2HMAC(hashes.SHA256(), 32, salt, blob["iterations"]).derive(args[1].encode())
        return {"key": AESGCM(kek).decrypt(wrapped[:12], wrapped[12:], None).hex()}
    if cmd == "hmac":
        mac = hmac.HMAC(h(args[0]), hashes.SHA256())
        mac.update(args[1].encode())
        return {"mac": mac.finalize().hex()}
    if cmd == "gcm-open":
        blob = h(args[1])
        return {"plain": AESGCM(h(args[0])).decrypt(blob[:12], blob[12:], args[2].encode()).hex()}
    if cmd == "gcm-seal":
        ct = AESGCM(h(args[0])).encrypt(h(args[1]), h(args[2]), args[3].encode())
        return {"blob": (h(args[1]) + ct).hex()}
    if cmd == "invite-hash":
        mac = hmac.HMAC(hkdf(h(args[0]), b"vantorel/invite-hash/v1"), hashes.SHA256())
        mac.update(args[1].strip().lower().encode())
        return {"hash": mac.finalize().hex()}
    if cmd == "cbc-decrypt":
        blob = h(args[1])
        dec = Cipher(algorithms.AES(h(args[0])), modes.CBC(blob[:16])).decryptor()
        padded = dec.update(blob[16:]) + dec.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        return {"plain": (unpadder.update(padded) + unpadder.finalize()).hex()}
    raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    print(json.dumps(main(*sys.argv[1:])))
