"""The package check written with Python's zipfile, as the reference the
C++ check is measured against (bench/compare-validate-ipa)."""
import sys
import zipfile


def check(path):
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        if not infos:
            return "IPA-архив пуст."
        if len(infos) > 100000:
            return "В IPA слишком много файлов; пакет выглядит повреждённым."
        found = False
        for info in infos:
            name = info.filename.replace("\\", "/")
            parts = [p for p in name.split("/") if p not in ("", ".")]
            if name.startswith("/") or ".." in parts:
                return "IPA содержит небезопасные пути внутри архива."
            if (len(parts) == 3 and parts[0] == "Payload" and parts[1].endswith(".app")
                    and parts[2] == "Info.plist" and not info.is_dir() and info.file_size > 0):
                found = True
        return "OK" if found else "В IPA не найдено приложение Payload/*.app/Info.plist."


if __name__ == "__main__":
    print(check(sys.argv[1]))
