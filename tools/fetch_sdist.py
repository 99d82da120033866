#!/usr/bin/env python3
"""Downloads one source distribution, found by its file name, through pip's own index settings.

Usage: fetch_sdist.py PROJECT VERSION DEST_DIR

`pip download PROJECT==VERSION` refuses a source distribution whose metadata names another
version (ncnn's names the day it is built), so this asks pip's package finder for the file
PROJECT-VERSION.tar.gz and fetches it with pip's session. Whatever pip is configured with
(index URL, extra indexes, find-links, proxy, certificates, credentials) applies unchanged.
The caller checks the file's digest.
"""
import sys
from pathlib import Path

from pip._internal.commands import create_command

CHUNK_BYTES = 1 << 20


def main(project, version, destination):
    wanted = f"{project}-{version}.tar.gz"
    command = create_command("download")
    options, _ = command.parse_args(["--no-binary", ":all:", f"{project}=={version}"])
    with command.main_context():
        session = command.get_default_session(options)
        finder = command._build_package_finder(options=options, session=session, ignore_requires_python=True)
        links = [c.link for c in finder.find_all_candidates(project) if c.link.filename == wanted]
        if not links:
            sys.exit(f"fetch_sdist: no {wanted} in pip's configured indexes")
        target = Path(destination) / wanted
        # A compressed transfer encoding would change the bytes whose digest the caller checks.
        with session.get(links[0].url, headers={"Accept-Encoding": "identity"}, stream=True) as response:
            response.raise_for_status()
            with open(target, "wb") as file:
                for chunk in response.iter_content(CHUNK_BYTES):
                    file.write(chunk)
    print(target)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    main(*sys.argv[1:])
