// SPDX-License-Identifier: Apache-2.0
// The shipped PPD as libcups localizes it for a print dialog: ppdLocalize, under the user's
// LANG, must find a text for every group, option and choice in each language the PPD lists
// in *cupsLanguages, and keep it whole (libcups copies texts into fixed-size fields).
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// libcups marks its PPD interface deprecated; it is still the interface of PPD-based queues.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

#ifndef KD_PPD
#error "KD_PPD must name the shipped PPD"
#endif

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using Ppd = std::unique_ptr<ppd_file_t, PpdCloser>;

// The PPD opened and localized for `lang` (LANG=<lang>.UTF-8); LANG is restored afterwards.
Ppd localized(const std::string& lang) {
    const char* old = std::getenv("LANG");
    const std::string saved = old ? old : "";
    ::setenv("LANG", (lang + ".UTF-8").c_str(), 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    Ppd ppd(ppdOpenFile(KD_PPD));
    if (ppd) {
        ppdLocalize(ppd.get());
    }
    if (old) {
        ::setenv("LANG", saved.c_str(), 1);
    } else {
        ::unsetenv("LANG");
    }
    return ppd;
}

std::vector<std::string> languages() {
    Ppd ppd(ppdOpenFile(KD_PPD));
    std::vector<std::string> list;
    if (ppd_attr_t* attr = ppd ? ppdFindAttr(ppd.get(), "cupsLanguages", nullptr) : nullptr) {
        std::istringstream words(attr->value ? attr->value : "");
        for (std::string word; words >> word;) {
            list.push_back(word);
        }
    }
    return list;
}

// A locale name as a user's LANG has it: ll_CC.
std::string localeOf(const std::string& lang) {
    static const std::pair<const char*, const char*> kCountries[] = {
        {"de", "de_DE"}, {"fr", "fr_FR"}, {"es", "es_ES"}, {"it", "it_IT"}, {"ja", "ja_JP"}};
    for (const auto& [ll, ll_cc] : kCountries) {
        if (lang == ll) {
            return ll_cc;
        }
    }
    return lang;  // already ll_CC, as zh_CN
}

// The text that the line *<lang>.<keyword> <name>/text: "" gives, or "" when it is missing.
std::string attrText(ppd_file_t* ppd, const std::string& lang, const std::string& keyword,
                     const std::string& name) {
    ppd_attr_t* attr = ppdFindAttr(ppd, (lang + "." + keyword).c_str(), name.c_str());
    return attr ? attr->text : "";
}

TEST(PpdTranslations, ListsTheSixLanguagesOfTheDialogs) {
    EXPECT_EQ(languages(), (std::vector<std::string>{"de", "fr", "es", "it", "ja", "zh_CN"}));
}

// Every group, option and choice shows its own text in each language: the line libcups
// looks up exists, and what ppdLocalize put in the dialog's field is that line's text whole.
TEST(PpdTranslations, EveryTextIsLocalizedWholeInEveryLanguage) {
    const auto langs = languages();
    ASSERT_FALSE(langs.empty()) << "no *cupsLanguages in " << KD_PPD;
    for (const std::string& lang : langs) {
        SCOPED_TRACE(lang);
        Ppd ppd = localized(localeOf(lang));
        ASSERT_TRUE(ppd) << "cannot open " << KD_PPD;
        int group_index = 0;
        for (ppd_group_t* group = ppd->groups; group_index < ppd->num_groups;
             ++group_index, ++group) {
            const std::string want = attrText(ppd.get(), lang, "Translation", group->name);
            EXPECT_FALSE(want.empty()) << "group " << group->name << " has no " << lang << " text";
            EXPECT_EQ(group->text, want) << "group " << group->name;
            for (int o = 0; o < group->num_options; ++o) {
                ppd_option_t* option = group->options + o;
                const std::string text = attrText(ppd.get(), lang, "Translation", option->keyword);
                EXPECT_FALSE(text.empty()) << option->keyword << " has no " << lang << " text";
                EXPECT_EQ(option->text, text) << option->keyword;
                for (int c = 0; c < option->num_choices; ++c) {
                    ppd_choice_t* choice = option->choices + c;
                    // A custom choice's text stands in *<lang>.Custom<Option> True.
                    const bool custom = std::string(choice->choice) == "Custom";
                    const std::string ctext =
                        custom ? attrText(ppd.get(), lang, std::string("Custom") + option->keyword,
                                          "True")
                               : attrText(ppd.get(), lang, option->keyword, choice->choice);
                    EXPECT_FALSE(ctext.empty()) << option->keyword << " " << choice->choice
                                                << " has no " << lang << " text";
                    EXPECT_EQ(choice->text, ctext) << option->keyword << " " << choice->choice;
                }
            }
        }
    }
}

// What a user of each language sees for a few texts: the lookup goes by the user's locale,
// language and country (zh_CN) or language alone (de_DE finds de).
TEST(PpdTranslations, DialogTextsFollowTheUsersLocale) {
    struct Case {
        const char* locale;
        const char* option;  // "" for the group FinishingPage
        const char* choice;  // "" for the option's own text
        const char* text;
    };
    const Case cases[] = {
        {"de_DE", "", "", "Endverarbeitung"},
        {"de_DE", "KDStaple", "", "Heften (Kopien sortiert)"},
        {"de_AT", "KDStaple", "UpperLeftSinglePort", "Oben links"},
        {"fr_FR", "KDPunch", "", "Perforation"},
        {"fr_CA", "Duplex", "DuplexNoTumble", "Bord long (livre)"},
        {"es_ES", "ColorModel", "Gray", "Escala de grises"},
        {"it_IT", "KDLayout", "Booklet", "Opuscolo (fronte-retro, lato corto)"},
        {"ja_JP", "", "", "フィニッシング"},
        {"ja_JP", "PageSize", "Ledger", "タブロイド (11 x 17 インチ)"},
        {"zh_CN", "cupsPrintQuality", "Draft", "草稿"},
        {"en_US", "KDStaple", "", "Staple (Copies Collated)"},
        {"C", "KDStaple", "UpperLeftSinglePort", "Top Left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.option + " " + c.choice);
        Ppd ppd = localized(c.locale);
        ASSERT_TRUE(ppd);
        std::string got;
        if (*c.option == '\0') {
            for (int g = 0; g < ppd->num_groups; ++g) {
                if (std::string(ppd->groups[g].name) == "FinishingPage") {
                    got = ppd->groups[g].text;
                }
            }
        } else if (ppd_option_t* option = ppdFindOption(ppd.get(), c.option)) {
            if (*c.choice == '\0') {
                got = option->text;
            } else if (ppd_choice_t* choice = ppdFindChoice(option, c.choice)) {
                got = choice->text;
            }
        }
        EXPECT_EQ(got, c.text);
    }
}

// GTK's print dialog shows the PPD's options among its own tabs and controls. An option or
// choice that reads like one of them (French "Mise en page" is GTK's Page Setup tab) sends
// the user to the wrong place. The names are GTK 3's own, from its translations (gtk30.mo),
// without mnemonics and colons: Page Setup, Layout, Scale, Two-sided, Pages per side,
// Page Ordering, Orientation, Output tray.
TEST(PpdTranslations, NoTextReadsLikeOneOfGtksOwnTabsOrControls) {
    const struct {
        const char* locale;
        std::vector<std::string> gtk_names;
    } cases[] = {
        {"C",
         {"Page Setup", "Layout", "Scale", "Two-sided", "Pages per side", "Page Ordering",
          "Orientation", "Output tray"}},
        {"de_DE",
         {"Seite einrichten", "Layout", "Skalierung", "Beidseitig", "Seiten pro Blatt",
          "Reihenfolge", "Ausrichtung", "Ausgabeschacht"}},
        {"fr_FR",
         {"Mise en page", "Agencement", "Échelle", "Recto verso", "Pages par côté",
          "Ordre des pages", "Orientation", "Bac de sortie"}},
        {"es_ES",
         {"Configuración de página", "Disposición", "Escala", "Por las dos caras",
          "Páginas por hoja", "Orden de las hojas", "Orientación", "Bandeja de salida"}},
        {"it_IT",
         {"Impostazione pagina", "Impaginazione", "Scala", "Fronte-retro", "Pagine per facciata",
          "Ordinamento pagine", "Orientamento", "Cassetto di uscita"}},
        {"ja_JP",
         {"ページの設定", "レイアウト", "拡大/縮小", "両面印刷", "段組み印刷", "ページの順番",
          "用紙の向き", "出力先のトレイ"}},
        {"zh_CN", {"页面设置", "布局", "缩放", "双面", "每面页数", "页面顺序", "方向", "出纸器"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        Ppd ppd = localized(c.locale);
        ASSERT_TRUE(ppd) << "cannot open " << KD_PPD;
        for (int o = 0; o < ppd->num_groups; ++o) {
            const ppd_group_t& group = ppd->groups[o];
            for (int i = 0; i < group.num_options; ++i) {
                const ppd_option_t& option = group.options[i];
                for (const std::string& gtk : c.gtk_names) {
                    // The option's own text must not contain GTK's name of another control
                    // (Duplex, GTK's own Two-Sided control, is its name).
                    if (std::string(option.keyword) != "Duplex") {
                        EXPECT_EQ(std::string(option.text).find(gtk), std::string::npos)
                            << option.keyword << " reads \"" << option.text << "\"";
                    }
                    for (int k = 0; k < option.num_choices; ++k) {
                        EXPECT_NE(gtk, option.choices[k].text)
                            << option.keyword << " " << option.choices[k].choice;
                    }
                }
            }
        }
    }
}

}  // namespace
