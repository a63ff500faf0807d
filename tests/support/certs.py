"""A throwaway certificate authority for the tests, made with the openssl tool.

`make_certs(directory)` writes a CA, a server certificate signed by it for
localhost (or the names given) and 127.0.0.1, and a self-signed certificate that no trust store
accepts. Tests trust the CA through SSL_CERT_FILE.
"""
import pathlib
import subprocess
from dataclasses import dataclass


@dataclass
class Certs:
    ca_file: str
    cert_file: str
    key_file: str
    untrusted_cert_file: str
    untrusted_key_file: str


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(directory, dns_names=("localhost",)):
    d = pathlib.Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    if (d / "server.pem").exists():
        return _certs(d)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
             "-subj", "/CN=Tandrel Test CA", "-keyout", "ca.key", "-out", "ca.pem",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={dns_names[0]}",
             "-keyout", "server.key", "-out", "server.csr", cwd=d)
    (d / "server.ext").write_text(
        "subjectAltName=" + "".join(f"DNS:{n}," for n in dns_names) + "IP:127.0.0.1\n"
        "extendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "3650", "-extfile", "server.ext",
             "-out", "server.pem", cwd=d)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-keyout", "untrusted.key", "-out", "untrusted.pem", cwd=d)
    return _certs(d)


def _certs(d):
    return Certs(ca_file=str(d / "ca.pem"), cert_file=str(d / "server.pem"),
                 key_file=str(d / "server.key"),
                 untrusted_cert_file=str(d / "untrusted.pem"),
                 untrusted_key_file=str(d / "untrusted.key"))


if __name__ == "__main__":
    import sys
    make_certs(sys.argv[1])
