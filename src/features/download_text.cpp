#include "features/download_text.h"

#include <QLocale>

namespace workflow {

QString download_bytes_text(std::uint64_t bytes, std::optional<std::uint64_t> total, double seconds) {
    const double mib = double(bytes) / 1048576.0;
    const QLocale russian(QLocale::Russian);
    const QString done = russian.toString(mib, 'f', 1);
    QString text = total && bytes <= *total
                       ? QString("Скачано %1 из %2 МБ").arg(done, russian.toString(double(*total) / 1048576.0, 'f', 1))
                       : QString("Скачано %1 МБ").arg(done);
    if (seconds >= 1.0) text += QString(" · %1 МБ/с").arg(russian.toString(mib / seconds, 'f', 1));
    return text;
}

}  // namespace workflow
