/*
 * Supplies the whole PPD as one string constant, defined inline so that several test sources can
 * include it without clashing.
 */
#pragma once
// The description (PPD) of a receipt printer with three page sizes, whose
// default is neither the first nor the last: `lpoptions -l` shows it as
// "PageSize/Media Size: A4 w164h2000 *w227h3276".

namespace testing_support {

inline constexpr const char* kReceiptPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "RECEIPT.PPD"
*Manufacturer: "Test"
*Product: "(Receipt)"
*ModelName: "Test Receipt"
*ShortNickName: "Test Receipt"
*NickName: "Test Receipt"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsModelNumber: 0
*cupsManualCopies: True
*cupsFilter: "application/vnd.cups-raw 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: w227h3276
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize w164h2000/58 mm: "<</PageSize[164 2000]>>setpagedevice"
*PageSize w227h3276/80 mm: "<</PageSize[227 3276]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: w227h3276
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion w164h2000/58 mm: "<</PageSize[164 2000]>>setpagedevice"
*PageRegion w227h3276/80 mm: "<</PageSize[227 3276]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: w227h3276
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea w164h2000/58 mm: "0 0 164 2000"
*ImageableArea w227h3276/80 mm: "0 0 227 3276"
*DefaultPaperDimension: w227h3276
*PaperDimension A4/A4: "595 842"
*PaperDimension w164h2000/58 mm: "164 2000"
*PaperDimension w227h3276/80 mm: "227 3276"
)ppd";

}  // namespace testing_support
