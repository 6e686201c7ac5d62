// Product types of iPhones, iPod touches and iPads with their marketing
// names, as Apple sold them up to the iPhone 17e and the M5 iPad Pro (the
// types checked against the device list of pymobiledevice3, irecv_devices.py).
// A type not listed here is shown by its family, with the type beside it.
#include "device/lockdown/product_names.h"

namespace product_names {

std::vector<std::pair<std::string, std::string>> table() {
    return {
        // iPhone
        {"iPhone1,1", "iPhone"}, {"iPhone1,2", "iPhone 3G"}, {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4"}, {"iPhone3,2", "iPhone 4"}, {"iPhone3,3", "iPhone 4"},
        {"iPhone4,1", "iPhone 4S"}, {"iPhone5,1", "iPhone 5"}, {"iPhone5,2", "iPhone 5"},
        {"iPhone5,3", "iPhone 5c"}, {"iPhone5,4", "iPhone 5c"}, {"iPhone6,1", "iPhone 5s"},
        {"iPhone6,2", "iPhone 5s"}, {"iPhone7,1", "iPhone 6 Plus"}, {"iPhone7,2", "iPhone 6"},
        {"iPhone8,1", "iPhone 6s"}, {"iPhone8,2", "iPhone 6s Plus"}, {"iPhone8,4", "iPhone SE"},
        {"iPhone9,1", "iPhone 7"}, {"iPhone9,3", "iPhone 7"}, {"iPhone9,2", "iPhone 7 Plus"},
        {"iPhone9,4", "iPhone 7 Plus"}, {"iPhone10,1", "iPhone 8"}, {"iPhone10,4", "iPhone 8"},
        {"iPhone10,2", "iPhone 8 Plus"}, {"iPhone10,5", "iPhone 8 Plus"}, {"iPhone10,3", "iPhone X"},
        {"iPhone10,6", "iPhone X"}, {"iPhone11,2", "iPhone XS"}, {"iPhone11,4", "iPhone XS Max"},
        {"iPhone11,6", "iPhone XS Max"}, {"iPhone11,8", "iPhone XR"}, {"iPhone12,1", "iPhone 11"},
        {"iPhone12,3", "iPhone 11 Pro"}, {"iPhone12,5", "iPhone 11 Pro Max"},
        {"iPhone12,8", "iPhone SE (2-го поколения)"}, {"iPhone13,1", "iPhone 12 mini"},
        {"iPhone13,2", "iPhone 12"}, {"iPhone13,3", "iPhone 12 Pro"}, {"iPhone13,4", "iPhone 12 Pro Max"},
        {"iPhone14,4", "iPhone 13 mini"}, {"iPhone14,5", "iPhone 13"}, {"iPhone14,2", "iPhone 13 Pro"},
        {"iPhone14,3", "iPhone 13 Pro Max"}, {"iPhone14,6", "iPhone SE (3-го поколения)"},
        {"iPhone14,7", "iPhone 14"}, {"iPhone14,8", "iPhone 14 Plus"}, {"iPhone15,2", "iPhone 14 Pro"},
        {"iPhone15,3", "iPhone 14 Pro Max"}, {"iPhone15,4", "iPhone 15"}, {"iPhone15,5", "iPhone 15 Plus"},
        {"iPhone16,1", "iPhone 15 Pro"}, {"iPhone16,2", "iPhone 15 Pro Max"}, {"iPhone17,3", "iPhone 16"},
        {"iPhone17,4", "iPhone 16 Plus"}, {"iPhone17,1", "iPhone 16 Pro"}, {"iPhone17,2", "iPhone 16 Pro Max"},
        {"iPhone17,5", "iPhone 16e"}, {"iPhone18,3", "iPhone 17"}, {"iPhone18,4", "iPhone Air"},
        {"iPhone18,1", "iPhone 17 Pro"}, {"iPhone18,2", "iPhone 17 Pro Max"}, {"iPhone18,5", "iPhone 17e"},
        // iPod touch
        {"iPod1,1", "iPod touch"}, {"iPod2,1", "iPod touch (2-го поколения)"},
        {"iPod3,1", "iPod touch (3-го поколения)"}, {"iPod4,1", "iPod touch (4-го поколения)"},
        {"iPod5,1", "iPod touch (5-го поколения)"}, {"iPod7,1", "iPod touch (6-го поколения)"},
        {"iPod9,1", "iPod touch (7-го поколения)"},
        // iPad
        {"iPad1,1", "iPad"}, {"iPad2,1", "iPad 2"}, {"iPad2,2", "iPad 2"}, {"iPad2,3", "iPad 2"}, {"iPad2,4", "iPad 2"},
        {"iPad3,1", "iPad (3-го поколения)"}, {"iPad3,2", "iPad (3-го поколения)"}, {"iPad3,3", "iPad (3-го поколения)"},
        {"iPad3,4", "iPad (4-го поколения)"}, {"iPad3,5", "iPad (4-го поколения)"}, {"iPad3,6", "iPad (4-го поколения)"},
        {"iPad6,11", "iPad (5-го поколения)"}, {"iPad6,12", "iPad (5-го поколения)"},
        {"iPad7,5", "iPad (6-го поколения)"}, {"iPad7,6", "iPad (6-го поколения)"},
        {"iPad7,11", "iPad (7-го поколения)"}, {"iPad7,12", "iPad (7-го поколения)"},
        {"iPad11,6", "iPad (8-го поколения)"}, {"iPad11,7", "iPad (8-го поколения)"},
        {"iPad12,1", "iPad (9-го поколения)"}, {"iPad12,2", "iPad (9-го поколения)"},
        {"iPad13,18", "iPad (10-го поколения)"}, {"iPad13,19", "iPad (10-го поколения)"},
        {"iPad15,7", "iPad (A16)"}, {"iPad15,8", "iPad (A16)"},
        // iPad mini
        {"iPad2,5", "iPad mini"}, {"iPad2,6", "iPad mini"}, {"iPad2,7", "iPad mini"},
        {"iPad4,4", "iPad mini 2"}, {"iPad4,5", "iPad mini 2"}, {"iPad4,6", "iPad mini 2"},
        {"iPad4,7", "iPad mini 3"}, {"iPad4,8", "iPad mini 3"}, {"iPad4,9", "iPad mini 3"},
        {"iPad5,1", "iPad mini 4"}, {"iPad5,2", "iPad mini 4"},
        {"iPad11,1", "iPad mini (5-го поколения)"}, {"iPad11,2", "iPad mini (5-го поколения)"},
        {"iPad14,1", "iPad mini (6-го поколения)"}, {"iPad14,2", "iPad mini (6-го поколения)"},
        {"iPad16,1", "iPad mini (A17 Pro)"}, {"iPad16,2", "iPad mini (A17 Pro)"},
        // iPad Air
        {"iPad4,1", "iPad Air"}, {"iPad4,2", "iPad Air"}, {"iPad4,3", "iPad Air"},
        {"iPad5,3", "iPad Air 2"}, {"iPad5,4", "iPad Air 2"},
        {"iPad11,3", "iPad Air (3-го поколения)"}, {"iPad11,4", "iPad Air (3-го поколения)"},
        {"iPad13,1", "iPad Air (4-го поколения)"}, {"iPad13,2", "iPad Air (4-го поколения)"},
        {"iPad13,16", "iPad Air (5-го поколения)"}, {"iPad13,17", "iPad Air (5-го поколения)"},
        {"iPad14,8", "iPad Air 11 дюймов (M2)"}, {"iPad14,9", "iPad Air 11 дюймов (M2)"},
        {"iPad14,10", "iPad Air 13 дюймов (M2)"}, {"iPad14,11", "iPad Air 13 дюймов (M2)"},
        {"iPad15,3", "iPad Air 11 дюймов (M3)"}, {"iPad15,4", "iPad Air 11 дюймов (M3)"},
        {"iPad15,5", "iPad Air 13 дюймов (M3)"}, {"iPad15,6", "iPad Air 13 дюймов (M3)"},
        {"iPad16,8", "iPad Air 11 дюймов (M4)"}, {"iPad16,9", "iPad Air 11 дюймов (M4)"},
        {"iPad16,10", "iPad Air 13 дюймов (M4)"}, {"iPad16,11", "iPad Air 13 дюймов (M4)"},
        // iPad Pro
        {"iPad6,3", "iPad Pro 9,7 дюйма"}, {"iPad6,4", "iPad Pro 9,7 дюйма"},
        {"iPad6,7", "iPad Pro 12,9 дюйма"}, {"iPad6,8", "iPad Pro 12,9 дюйма"},
        {"iPad7,1", "iPad Pro 12,9 дюйма (2-го поколения)"}, {"iPad7,2", "iPad Pro 12,9 дюйма (2-го поколения)"},
        {"iPad7,3", "iPad Pro 10,5 дюйма"}, {"iPad7,4", "iPad Pro 10,5 дюйма"},
        {"iPad8,1", "iPad Pro 11 дюймов"}, {"iPad8,2", "iPad Pro 11 дюймов"}, {"iPad8,3", "iPad Pro 11 дюймов"},
        {"iPad8,4", "iPad Pro 11 дюймов"}, {"iPad8,5", "iPad Pro 12,9 дюйма (3-го поколения)"},
        {"iPad8,6", "iPad Pro 12,9 дюйма (3-го поколения)"}, {"iPad8,7", "iPad Pro 12,9 дюйма (3-го поколения)"},
        {"iPad8,8", "iPad Pro 12,9 дюйма (3-го поколения)"}, {"iPad8,9", "iPad Pro 11 дюймов (2-го поколения)"},
        {"iPad8,10", "iPad Pro 11 дюймов (2-го поколения)"},
        {"iPad8,11", "iPad Pro 12,9 дюйма (4-го поколения)"}, {"iPad8,12", "iPad Pro 12,9 дюйма (4-го поколения)"},
        {"iPad13,4", "iPad Pro 11 дюймов (3-го поколения)"}, {"iPad13,5", "iPad Pro 11 дюймов (3-го поколения)"},
        {"iPad13,6", "iPad Pro 11 дюймов (3-го поколения)"}, {"iPad13,7", "iPad Pro 11 дюймов (3-го поколения)"},
        {"iPad13,8", "iPad Pro 12,9 дюйма (5-го поколения)"}, {"iPad13,9", "iPad Pro 12,9 дюйма (5-го поколения)"},
        {"iPad13,10", "iPad Pro 12,9 дюйма (5-го поколения)"}, {"iPad13,11", "iPad Pro 12,9 дюйма (5-го поколения)"},
        {"iPad14,3", "iPad Pro 11 дюймов (4-го поколения)"}, {"iPad14,4", "iPad Pro 11 дюймов (4-го поколения)"},
        {"iPad14,5", "iPad Pro 12,9 дюйма (6-го поколения)"}, {"iPad14,6", "iPad Pro 12,9 дюйма (6-го поколения)"},
        {"iPad16,3", "iPad Pro 11 дюймов (M4)"}, {"iPad16,4", "iPad Pro 11 дюймов (M4)"},
        {"iPad16,5", "iPad Pro 13 дюймов (M4)"}, {"iPad16,6", "iPad Pro 13 дюймов (M4)"},
        {"iPad17,1", "iPad Pro 11 дюймов (M5)"}, {"iPad17,2", "iPad Pro 11 дюймов (M5)"},
        {"iPad17,3", "iPad Pro 13 дюймов (M5)"}, {"iPad17,4", "iPad Pro 13 дюймов (M5)"},
    };
}

}  // namespace product_names
