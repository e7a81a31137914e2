// The remote data object's answer for a format of the server's drag that the server never agreed to: the
// descriptor alone is agreed.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "client/ComObject.h"
#include "client/DataFormats.h"
#include "client/data/DataObjectProxyBase.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "support/AgreedFormats.h"

namespace {

TEST(RemoteFormats, AFormatOfTheDragNotAgreedIsReportedButNotServed) {
    XfrDouble::get().reset();
    const AgreedFormats agreed({DataFormatFileGroupDescriptor});
    auto data = makeComObject<DataObjectProxyBase>(
        7, std::vector<uint32_t>{DataFormatFileGroupDescriptor, DataFormatFileContents});
    FORMATETC contents{};
    ASSERT_TRUE(getFormatEtcFromDataFormat(DataFormatFileContents, &contents));
    contents.lindex = 0;
    EXPECT_EQ(data->QueryGetData(&contents), S_OK) << "the drag's list answers, not the agreement";
    STGMEDIUM medium{};
    EXPECT_EQ(data->GetData(&contents, &medium), DV_E_FORMATETC);
    EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));
    EXPECT_TRUE(XfrDouble::get().calls().empty());
}

} // namespace
